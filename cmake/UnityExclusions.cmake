# Sources compiled on their own rather than in a unity batch, each with the reason. Mostly file-local
# helpers (an unnamed namespace or static) whose names another file of the same target also defines:
# in one batch they would collide or make a call ambiguous. Renaming them is the better mend; until
# then they stay out of the batches. yq_write_unity_batches() reads this list.
set(YQ_UNITY_EXCLUDED_SOURCES
    # log() also in the other resident tools; SimulatorClient's class registrar also in another tool. log()
    # passes YQ_SENDER, whose text names the helper, so a shared or renamed one would change the sender the
    # bus carries
    src/yqRobot/BasicFunction.cpp
    src/yqRobot/tools/SpeedControl.cpp
    src/yqRobot/tools/DefaultTask.cpp
    src/yqRobot/tools/SimulatorClient.cpp
    # Uses the framework's bus and HTTP client: programs that link only the map readers of the same
    # archive (test tools) do not carry the framework, so it stays an object of its own that they never
    # pull in
    src/yqMap/VisionMapUpdate.cpp
    # kPi in both velocity transform files; the motion model's file-local readDoubles and writeDoubles
    # have names that other files of a batch may take
    src/yqSpool/yqind_libs/src/chassis/chassis_motion_model.cpp
    src/yqSpool/yqind_libs/src/chassis/velocity_transform.cpp
    src/yqSpool/yqind_libs/src/chassis/velocity_transform_double_steering.cpp
    # The crash-report test reads this file's name and line in the backtrace of its crash
    tests/yqRobot/fixtures/crash_probe.cpp
    # kExcLogRepeatMs, kPrefix, logoutStrProc() and broadcast() also in the other localization workers; the
    # two bus helpers pass YQ_SENDER, whose text names the helper, so a shared or renamed one would change
    # the sender the bus carries
    src/libyqLocalization/QQrLoclizationThread.cpp
    src/libyqLocalization/QQrLoclizationThreadCycle.cpp
)
