/*
 * Translates numeric command codes into names for log lines. One function picks a family table by
 * the code's hundreds and looks the code up there; the other uses a single fixed table of Chinese
 * names. Both fall back to the decimal number, so a code missing from its table still shows up in
 * the log.
 */
#include "yqCommunication/CommandTables.h"

#include <map>

#include "yqCommon/CommandCodes.h"

namespace comm {
namespace {

// Gathers the maps so that one static object builds them together; afterwards they are only read,
// which needs no lock.
struct Tables {
    std::map<int, std::string> driver = emDriverCommand::initMap();
    std::map<int, std::string> nav = emNavCommand::initMap();
    std::map<int, std::string> dock = emDockCommand::initMap();
    std::map<int, std::string> camera = emCameraCommand::initMap();
    std::map<int, std::string> qr = emQRCommand::initMap();
    std::map<int, std::string> mqtt = emMqttCommand::initMap();
    std::map<int, std::string> depth = DepthCameraCommand::initMap();
    std::map<int, std::string> device = DeviceDriverCommand::initMap();
    std::map<int, std::string> http = emHttpTask::initMap();
    std::map<int, std::string> pelmar = emPelMarTask::initMap();
};

Tables const& tables() {
    static Tables const built;  // the first caller builds them; concurrent first callers wait
    return built;
}

}  // namespace

std::string InferTaskString(int code) {
    if (code < 0) return "undefine task command";
    Tables const& t = tables();
    std::map<int, std::string> const* table = nullptr;
    // Integer division gives the family: 305 / 100 = 3 selects the driver table, 1512 / 100 = 15
    // the device table. A new family needs both a member in Tables and a case here.
    switch (code / 100) {
        case 2:
        case 3:
            table = &t.driver;
            break;
        case 4:
            table = &t.nav;
            break;
        case 5:
            table = &t.dock;
            break;
        case 7:
            table = &t.camera;
            break;
        case 8:
            table = &t.qr;
            break;
        case 12:
            table = &t.mqtt;
            break;
        case 13:
            table = &t.depth;
            break;
        case 14:
        case 15:
            table = &t.device;
            break;
        case 17:
            table = &t.http;
            break;
        case 21:
            table = &t.pelmar;
            break;
        default:
            return "undefine task command";
    }
    auto const found = table->find(code);
    // A known family with an unlisted code yields the number, not the "undefine" text.
    return found != table->end() ? found->second : std::to_string(code);
}

}  // namespace comm

namespace logChinese {

std::string commandToChinese(int code) {
    // Searched by the full code, without the family split, so codes such as 1 or 1802, whose
    // families InferTaskString doesn't know, still get a name.
    static std::map<int, std::string> const names = {
        {1, "重定位"},           {14, "切换地图"},
        {99, "取消任务"},        {101, "加速"},
        {102, "减速"},           {103, "横向加速"},
        {104, "横向减速"},       {105, "角加速"},
        {106, "角减速"},         {111, "手动刹车"},
        {121, "开始手动"},       {122, "结束手动"},
        {201, "打开继电器"},     {202, "关闭继电器"},
        {206, "顶升上升"},       {207, "顶升下降"},
        {208, "关机"},           {230, "底盘复位"},
        {700, "打开二维码相机"}, {701, "关闭二维码相机"},
        {800, "开始二维码检测"}, {801, "二维码相机外参标定"},
        {899, "结束二维码检测"}, {901, "开始建图"},
        {902, "结束建图"},       {1802, "激光朝向标定"},
        {1803, "激光位置标定"},
    };
    auto const found = names.find(code);
    return found != names.end() ? found->second : std::to_string(code);
}

}  // namespace logChinese
