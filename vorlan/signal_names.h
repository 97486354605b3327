/*
 * Holds the text constants from which the driver's tables take their JSON keys and query names. An
 * identifier matters as much as its text: the snapshot's row macros paste one token both after
 * signal_name:: and into the record offset, so a constant must be named exactly like its field in
 * Vorlan_Data_t. The texts go out and are matched character by character, so editing one renames a
 * snapshot member and, for the queried signals, the name Get_Value accepts.
 */
#pragma once

// The controller's signal names, one per record field, each spelled here
// only. The same name keys the snapshot, the threshold reports and the value
// query, so every table refers to these constants.
namespace signal_name {

// From here to gen_over_current the names belong to one-byte coil fields, 44 in all, in record
// order.
inline constexpr char common_alarm[] = "公共报警";
inline constexpr char common_warning[] = "公共警告报警";
inline constexpr char common_shutdown[] = "公共停机报警";
inline constexpr char battery_under_voltage[] = "电池欠压警告";
inline constexpr char battery_over_voltage[] = "电池过压警告";
inline constexpr char fuel_level_low[] = "燃油液位低警告";
inline constexpr char mains_on_load[] = "市电带载";
inline constexpr char gen_on_load[] = "发电带载";
inline constexpr char gen_over_current_shutdown[] = "发电过流停机";
inline constexpr char input_shutdown[] = "输入口停机";
inline constexpr char gen_over_freq_shutdown[] = "发电过频报警停机";
inline constexpr char gen_under_freq_shutdown[] = "发电欠频报警停机";
// The shutdown text contains the whole of gen_over_voltage's "发电过压". The two stay separate signals
// because keys are compared at full length, not by prefix.
inline constexpr char gen_over_voltage_shutdown[] = "发电过压报警停机";
inline constexpr char gen_under_voltage_shutdown[] = "发电欠压报警停机";
inline constexpr char start_failure[] = "起动失败报警";
inline constexpr char low_oil_pressure_shutdown[] = "油压低报警停机";
inline constexpr char high_temp_shutdown[] = "温度高报警停机";
inline constexpr char low_level_shutdown[] = "液位低报警停机";
inline constexpr char stop_failure[] = "停机失败警告";
inline constexpr char gen_over_current_warning[] = "发电过流警告";
inline constexpr char manual_mode[] = "系统在手动模式";
inline constexpr char auto_mode[] = "系统在自动模式";
inline constexpr char stop_mode[] = "系统在停机模式";
inline constexpr char test_mode[] = "系统在试机模式";
inline constexpr char genset_running[] = "机组运行";
inline constexpr char oil_pressure_input[] = "油压开关量输入口状态";
inline constexpr char programmable_input[] = "可编程输入口状态";
inline constexpr char remote_start_input[] = "远程开机开关量输入口状态";
inline constexpr char start_relay_output[] = "起动继电器输出";
inline constexpr char fuel_relay_output[] = "燃油继电器输出";
inline constexpr char programmable_output_1[] = "可编程输出口1";
inline constexpr char programmable_output_2[] = "可编程输出口2";
inline constexpr char mains_failure[] = "市电故障";
inline constexpr char mains_normal[] = "市电正常";
inline constexpr char mains_over_voltage[] = "市电过压";
inline constexpr char mains_under_voltage[] = "市电欠压";
inline constexpr char no_mains[] = "无市电";
inline constexpr char mains_phase_loss[] = "市电缺相";
inline constexpr char gen_normal[] = "发电正常";
inline constexpr char gen_over_voltage[] = "发电过压";
inline constexpr char gen_under_voltage[] = "发电欠压";
inline constexpr char gen_over_freq[] = "发电过频";
inline constexpr char gen_under_freq[] = "发电欠频";
inline constexpr char gen_over_current[] = "发电过流";

// From here to energy the names belong to register fields, 35 names for 38 words, since three of
// them are counters that take two words each.
inline constexpr char mains_ua[] = "市电UA";
inline constexpr char mains_ub[] = "市电UB";
inline constexpr char mains_uc[] = "市电UC";
inline constexpr char mains_uab[] = "市电UAB";
inline constexpr char mains_ubc[] = "市电UBC";
inline constexpr char mains_uca[] = "市电UCA";
inline constexpr char mains_freq[] = "市电频率";
inline constexpr char gen_ua[] = "发电UA";
inline constexpr char gen_ub[] = "发电UB";
inline constexpr char gen_uc[] = "发电UC";
inline constexpr char gen_uab[] = "发电UAB";
inline constexpr char gen_ubc[] = "发电UBC";
inline constexpr char gen_uca[] = "发电UCA";
// This text is a snapshot key only. Get_Value matches gen_freq_query instead and throws for this
// one, although both read the same field.
inline constexpr char gen_freq[] = "发电频率";
inline constexpr char current_ia[] = "电流IA";
inline constexpr char current_ib[] = "电流IB";
inline constexpr char current_ic[] = "电流IC";
inline constexpr char temp_sensor_value[] = "温度传感器转换值";
inline constexpr char temp_sensor_resistance[] = "温度传感器电阻值";
inline constexpr char level_sensor_value[] = "液位传感器转换值";
inline constexpr char level_sensor_resistance[] = "液位传感器电阻值";
inline constexpr char engine_speed[] = "转速";
inline constexpr char battery_voltage[] = "电池电压";
inline constexpr char active_power[] = "有功";
inline constexpr char load_percent[] = "负载输出百分比";
inline constexpr char controller_state[] = "控制器运行状态";
inline constexpr char auto_run_state[] = "自动运行状态";
inline constexpr char ats_state[] = "ATS运行状态";
inline constexpr char key_state[] = "按键状态";
inline constexpr char mains_state[] = "市电状态";
// One name stands for two words, run_hours_hi and run_hours_lo. No plain run_hours field is looked
// up; the counter macro appends _hi itself. The same goes for start_count and energy.
inline constexpr char run_hours[] = "油机运行累计计时(小时)";
inline constexpr char run_minutes[] = "油机运行累计计时(分钟)";
inline constexpr char run_seconds[] = "油机运行累计计时(秒种)";
inline constexpr char start_count[] = "开机次数";
inline constexpr char energy[] = "累计功率";
// Names the time stamp that closes the record, which is not part of the poll plan.
inline constexpr char update_time[] = "更新时间";

// The value query asks for the generator frequency with a Latin L appended.
inline constexpr char gen_freq_query[] = "发电频率L";

}  // namespace signal_name
