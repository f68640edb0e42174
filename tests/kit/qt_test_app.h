#pragma once
// One QCoreApplication for a whole test program, created on the main thread before any test runs
// (workers move back to the application's thread after each run). Optional hooks run right after the
// application is made and right before it is destroyed. Register it once per program:
//   ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqXTest"));

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

class QtAppEnvironment : public ::testing::Environment {
public:
    explicit QtAppEnvironment(std::string program, std::function<void()> after_start = {},
                              std::function<void()> before_end = {})
        : program_(program.begin(), program.end()),
          after_start_(std::move(after_start)),
          before_end_(std::move(before_end)) {
        program_.push_back('\0');
    }

    void SetUp() override {
        argv_[0] = program_.data();
        app_ = new QCoreApplication(argc_, argv_);
        if (after_start_) after_start_();
    }
    void TearDown() override {
        if (before_end_) before_end_();
        delete app_;
        app_ = nullptr;
    }

private:
    std::vector<char> program_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::function<void()> after_start_;
    std::function<void()> before_end_;
    QCoreApplication* app_ = nullptr;
};

}  // namespace testkit
