// yqSimPeer: the outside simulator of the simulated sample robot and of the tests.
//
//   yqSimPeer --port N [--drive loop [--loop-speed M] [--loop-hold S]] [--truth FILE] [--seed N]
//             [--obstacle X,Y,WIDTH,DEPTH ...] [--lidar-mount LOCATION,X,Y,THETA_DEG ...]
//             [--wheels diff,LEFT_R,RIGHT_R,SEPARATION | --wheels steer,RADIUS,DISTANCE,OFFSET_DEG]
//             [--wheel-noise SIGMA] [--lidar-noise SIGMA] [--time-scale K]
//       serves the simulator link on 127.0.0.1:N (0: a free port, printed on standard output);
//       --drive loop follows a slow loop (0.5 m/s, or M m/s) whatever the robot commands, after
//       standing S seconds (5) at its start so that the robot relocates first; --truth
//       appends "vehicle stamp x y theta" every 20 ms; each --obstacle stands a box (centre X, Y; WIDTH
//       across, DEPTH along x) in the ray-cast site that its map lacks; each --lidar-mount puts the
//       lidar of that location truly there (its scans still placed by the configured mount);
//       --wheels gives the chassis its true wheel model (metres): commands turn the wheels by the
//       model of the robot's driver text, the odometry reads them through it again (relative noise
//       SIGMA on each wheel rate, 0 by default); --lidar-noise sets the lidars' range noise (metres,
//       0.01 by default); --time-scale moves the chassis K times faster than commanded (1 to 10, 1 by
//       default: real time), the stamps and rates of odometry, scans and truth staying those of the wall
//       clock, so that a test of a long slow drive takes 1/K of its time
//   yqSimPeer --write-map FOLDER [--map-name NAME]
//       writes the sample site's map (navigation form and feature file) and ends
//   yqSimPeer --write-run FILE
//       writes one lap of the loop as a recording (odometry, scans, true poses) for the SDK's example
//       client and ends

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <csignal>
#include <iostream>
#include <vector>

#include "PeerServer.h"
#include "SimSite.h"

namespace {

int usage() {
    std::cerr
        << "usage: yqSimPeer --port N [--drive loop [--loop-speed M] [--loop-hold S]] [--truth FILE] [--seed N]\n"
           "                 [--obstacle X,Y,WIDTH,DEPTH ...] [--lidar-mount LOCATION,X,Y,THETA_DEG ...]\n"
           "                 [--wheels diff,LEFT_R,RIGHT_R,SEPARATION | --wheels steer,RADIUS,DISTANCE,OFFSET_DEG]\n"
           "                 [--wheel-noise SIGMA] [--lidar-noise SIGMA] [--time-scale K]\n"
           "       yqSimPeer --write-map FOLDER [--map-name NAME]\n"
           "       yqSimPeer --write-run FILE"
        << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    QStringList const args = app.arguments();
    int port = -1;
    std::string truth, mapFolder, runFile, mapName = "sim_site";
    simpeer::VehicleOptions options;
    std::vector<simpeer::SiteBox> boxes;
    for (int i = 1; i < args.size(); ++i) {
        QString const a = args[i];
        bool const hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--port") && hasValue) {
            port = args[++i].toInt(&ok);
            ok = ok && port >= 0 && port <= 65535;
        } else if (a == QLatin1String("--drive") && hasValue) {
            ok = args[++i] == QLatin1String("loop");
            options.loop = true;
        } else if (a == QLatin1String("--loop-speed") && hasValue) {
            options.loop_speed = args[++i].toDouble(&ok);
            ok = ok && options.loop_speed > 0.0 && options.loop_speed <= 2.0;
        } else if (a == QLatin1String("--loop-hold") && hasValue) {
            options.loop_hold = args[++i].toDouble(&ok);
            ok = ok && options.loop_hold >= 0.0 && options.loop_hold <= 600.0;
        } else if (a == QLatin1String("--truth") && hasValue) {
            truth = args[++i].toStdString();
        } else if (a == QLatin1String("--seed") && hasValue) {
            options.seed = args[++i].toUInt(&ok);
            options.odometry.seed = options.seed + 1000;
        } else if (a == QLatin1String("--obstacle") && hasValue) {
            simpeer::SiteBox box;
            std::string const text = args[++i].toStdString();
            ok = simpeer::parseSiteBox(text, box);
            if (!ok) std::cerr << "yqSimPeer: bad --obstacle \"" << text << "\" (x,y,width,depth)" << std::endl;
            boxes.push_back(box);
        } else if (a == QLatin1String("--lidar-mount") && hasValue) {
            std::string const text = args[++i].toStdString();
            int location = 0;
            testkit::Pose2 mount;
            ok = simpeer::parseLidarMount(text, location, mount);
            if (!ok)
                std::cerr << "yqSimPeer: bad --lidar-mount \"" << text << "\" (location,x,y,theta_deg)" << std::endl;
            options.true_mounts[location] = mount;
        } else if (a == QLatin1String("--wheels") && hasValue) {
            std::string const text = args[++i].toStdString();
            testkit::WheelModel model;
            ok = simpeer::parseWheelModel(text, model);
            if (!ok) {
                std::cerr << "yqSimPeer: bad --wheels \"" << text
                          << "\" (diff,left_radius,right_radius,separation or steer,radius,distance,offset_deg)"
                          << std::endl;
            }
            options.true_wheels = model;
        } else if (a == QLatin1String("--wheel-noise") && hasValue) {
            options.wheel_rate_sigma = args[++i].toDouble(&ok);
            ok = ok && std::isfinite(options.wheel_rate_sigma) && options.wheel_rate_sigma >= 0.0 &&
                 options.wheel_rate_sigma < 0.5;
        } else if (a == QLatin1String("--lidar-noise") && hasValue) {
            options.lidar_range_sigma = args[++i].toDouble(&ok);
            ok = ok && std::isfinite(options.lidar_range_sigma) && options.lidar_range_sigma >= 0.0 &&
                 options.lidar_range_sigma < 1.0;
        } else if (a == QLatin1String("--time-scale") && hasValue) {
            options.time_scale = args[++i].toDouble(&ok);
            ok = ok && std::isfinite(options.time_scale) && options.time_scale >= 1.0 && options.time_scale <= 10.0;
        } else if (a == QLatin1String("--write-map") && hasValue) {
            mapFolder = args[++i].toStdString();
        } else if (a == QLatin1String("--write-run") && hasValue) {
            runFile = args[++i].toStdString();
        } else if (a == QLatin1String("--map-name") && hasValue) {
            mapName = args[++i].toStdString();
        } else {
            ok = false;
        }
        if (!ok) return usage();
    }
    if (!runFile.empty()) {
        std::string error;
        if (!simpeer::writeSiteRun(runFile, error)) {
            std::cerr << "yqSimPeer: " << error << std::endl;
            return 1;
        }
        std::cout << "yqSimPeer: run " << runFile << " written" << std::endl;
        return 0;
    }
    if (!mapFolder.empty()) {
        std::string error;
        if (!simpeer::writeSiteMap(mapFolder, mapName, error)) {
            std::cerr << "yqSimPeer: " << error << std::endl;
            return 1;
        }
        std::cout << "yqSimPeer: map " << mapFolder << "/" << mapName << " written" << std::endl;
        return 0;
    }
    if (port < 0) return usage();
    simpeer::PeerServer server(options, truth, boxes);
    if (!server.listen(static_cast<uint16_t>(port))) return 1;
    return app.exec();
}
