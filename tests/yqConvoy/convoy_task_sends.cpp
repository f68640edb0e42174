// The task messages of every family, for the host suites.
#include "convoy_task_sends.h"

namespace convoytest {

namespace {

void tasksPut16(TaskBytes& body, std::size_t at, std::uint16_t v) {
    body[at - 32] = static_cast<std::uint8_t>(v >> 8);
    body[at - 31] = static_cast<std::uint8_t>(v);
}
void tasksPut32(TaskBytes& body, std::size_t at, std::int32_t v) {
    auto const u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        body[at - 32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
}

// A body (bytes 32 on) of a datagram of `size` bytes with task, sub-task, move type, big task type and
// target at their common places.
TaskBytes tasksBody(std::size_t size, std::uint16_t task, std::uint8_t sub, std::uint8_t moveType, std::uint16_t big,
                    std::int32_t x, std::int32_t y, std::int32_t theta) {
    TaskBytes body(size - 32, 0);
    tasksPut16(body, 36, task);
    body[38 - 32] = sub;
    body[39 - 32] = moveType;
    tasksPut16(body, 40, big);
    tasksPut32(body, 60, x);
    tasksPut32(body, 64, y);
    tasksPut32(body, 68, theta);
    return body;
}

}  // namespace

std::vector<TaskSend> everyTaskFamily() {
    std::vector<TaskSend> sends;
    TaskBytes line = tasksBody(192, 12, 3, 0, 1, 1500, -2000, 90000);
    sends.push_back({"line", 0x0302, line, 0x0303,
                     "0 RUV_EmptyLineMoveTask_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_"
                     "custom_def(0_0)"});
    TaskBytes lift = tasksBody(292, 12, 3, 0, 1, 1500, -2000, 90000);
    tasksPut32(lift, 260, 90000);
    sends.push_back({"lift move", 0x030A, lift, 0x030B,
                     "7 RUV_FullLineMove_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_custom_"
                     "def(0_0)_90000_0_custom_def(0_0)"});
    sends.push_back({"down move", 0x030C, tasksBody(292, 5, 1, 0, 0, 1000, 2000, 0), 0x030D,
                     "8 RUV_DropSelfAndMove_5_1_tar(1.000000,2.000000,0.000000)big_task_type(-1)_move_type(0)_"
                     "custom_def(0_0)"});
    TaskBytes arc = tasksBody(500, 7, 0, 1, 2, 0, 0, 0);
    arc[192 - 32] = 1;
    tasksPut32(arc, 196, 500);
    tasksPut32(arc, 200, 500);
    sends.push_back({"arc", 0x0304, arc, 0x0305,
                     "1 RUV_EmptyArcMoveTask_7_0_tar(0.000000,0.000000,0.000000)big_task_type(2)_move_type(1)_custom_"
                     "def(0_0)"});
    TaskBytes arc9 = arc;
    arc9[192 - 32] = 9;
    sends.push_back({"arc count 9, refused", 0x0304, arc9, 0, ""});
    TaskBytes fullArc = tasksBody(572, 12, 3, 0, 1, 1500, -2000, 90000);
    tasksPut32(fullArc, 552, 90000);
    sends.push_back({"lifted arc", 0x030E, fullArc, 0x030F,
                     "4 RUV_FullArcMoveTask_12_3_tar(1.500000,-2.000000,90.000000)big_task_type(1)_move_type(0)_"
                     "custom_def(0_0)_90000_0_"});
    TaskBytes charge = tasksBody(204, 20, 1, 0, 0, 0, 0, 0);
    tasksPut16(charge, 192, 1);
    tasksPut32(charge, 200, 0x04030201);
    sends.push_back(
        {"charge", 0x0308, charge, 0x0309,
         "11 RUV_ChargeTask_20_1_charge_ip(1.2.3.4)_action_type(start_charge)_big_task_type(0)_move_type(0)"});
    TaskBytes shelf = tasksBody(292, 12, 1, 0, 0, 0, 0, 0);
    tasksPut32(shelf, 264, -90000);
    sends.push_back({"shelf lift", 0x0312, shelf, 0x0313, "5 RUV_ShelfLoad_12_1_-90000"});
    sends.push_back({"shelf down", 0x0314, tasksBody(292, 12, 1, 0, 0, 0, 0, 0), 0x0315, "6 RUV_ShelfUnLoad_12_1_"});
    sends.push_back({"forced lift", 0x0700, TaskBytes(8, 0), 0x0335, "9 RUV_ForceLiftUp_"});
    TaskBytes rollers = tasksBody(208, 9, 2, 0, 0, 0, 0, 0);
    rollers[192 - 32] = 2;
    sends.push_back({"rollers", 0x0320, rollers, 0x0321, "19 RUV_RollerControl_9_2_"});
    sends.push_back({"detect shelf", 0x0306, tasksBody(195, 3, 4, 0, 0, 0, 0, 0), 0x0307, "21 RUV_DetecteShelf_3_4_"});
    TaskBytes confirm(84 - 32, 0);
    tasksPut16(confirm, 36, 5);
    tasksPut32(confirm, 60, 30);
    sends.push_back({"manual confirm", 0x0500, confirm, 0x0501, "20 RUV_ManualConfirm_5_0"});
    TaskBytes path = tasksBody(704, 12, 3, 1, 57, 0, 0, 0);
    path[200 - 32] = 1;
    tasksPut32(path, 212, 1500);
    tasksPut32(path, 216, 2000);
    sends.push_back({"complex path", 0x0322, path, 0x0323,
                     "2 RUV_ComplexPath_12_3_move_type(1)_big_task_type(57)_Type_:1_(1.500000,2.000000)Type_:0_Type_:"
                     "0_Type_:0_Type_:0__custom_def(0_0)"});
    sends.push_back({"loaded path", 0x0324, tasksBody(776, 12, 3, 1, 57, 0, 0, 0), 0x0325,
                     "3 RUV_ComplexPathFull_12_3_big_task_type(57)_Type_:0_"});
    TaskBytes check = tasksBody(680, 12, 3, 9, 57, 1000, -2500, 90000);
    tasksPut32(check, 676, 2);
    sends.push_back({"self-check", 0x0334, check, 0, "24 RUV_SensorSelfCheck_12_39"});
    sends.push_back({"maintenance", 0x020C, TaskBytes(4, 0), 0x020D, "25 MaintainInfo-"});
    TaskBytes nav(56 - 32, 0);  // its start pose sits at 40, not at the target's place
    nav[36 - 32] = 1;
    tasksPut32(nav, 40, 1000);
    sends.push_back({"navigation switch", 0x031E, nav, 0x031F, "13 RUV_SwitchNavigation_65535_0_"});
    TaskBytes precision(8, 0);
    precision[4] = 5;
    precision[5] = 10;
    sends.push_back({"precision", 0x0102, precision, 0, ""});
    TaskBytes monitoring(148 - 32, 0);
    tasksPut16(monitoring, 36, 7);
    monitoring[38 - 32] = 1;
    tasksPut32(monitoring, 60, 2);
    sends.push_back({"monitoring", 0x0502, monitoring, 0x0503, "23 RUV_EnviromentalMonitoring_7_1_monitoring_type_2"});
    TaskBytes control(8, 0);
    tasksPut16(control, 36, 7);
    control[38 - 32] = 3;
    sends.push_back({"pause", 0x0900, control, 0x0901, "16 RUV_PauseTask_7_3_"});
    sends.push_back({"resume", 0x0902, control, 0x0903, "17 RUV_StopPauseTask_7_3_"});
    sends.push_back({"cancel", 0x0904, control, 0x0905, "14 RUV_CancelTask_7_3_"});
    TaskBytes shortStop(control.begin(), control.end() - 1);
    sends.push_back({"stop of 39 bytes", 0x0906, shortStop, 0x0907, "15 RUV_StopTask_7_3_"});
    return sends;
}

}  // namespace convoytest
