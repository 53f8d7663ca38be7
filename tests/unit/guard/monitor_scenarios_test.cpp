// The monitor and the password window on virtual time: each case scripts the cursor and the keys
// for a run of polls and expects the exact trace, stamped with the poll that wrote each line
// ("<alarm>" where the alarm was raised).
#include <algorithm>
#include <ostream>

#include "guard_harness.h"

namespace lidward::testing {
namespace {

using namespace vk;

struct Poll {
  Point cursor;
  std::vector<uint8_t> keys;
  int repeat = 1;
  bool cursor_fails = false;
  // Latched between polls, as an adapter that hears input events reports them.
  std::vector<uint8_t> taps;  // pressed and released since the last poll
  uint32_t motion = 0;        // pointer path since the last poll
  bool button = false;
  std::string intrusion;  // an intrusion the adapter reported (Wayland: our surface left)
};

struct Scenario {
  const char* name;
  uint32_t sensitivity = 3;
  std::string password;
  uint8_t mode = 1;
  uint8_t secs = 3;
  Poll at_arming;           // before and during the grace period
  std::vector<Poll> polls;  // from the end of the grace period on, one entry per poll
  std::vector<std::string> trace;
  bool silent_disarm = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

Poll at(int32_t x, int32_t y, std::vector<uint8_t> keys = {}) {
  Poll p;
  p.cursor = {x, y};
  p.keys = std::move(keys);
  return p;
}
Poll keys(std::vector<uint8_t> k, int repeat = 1) {
  Poll p = at(0, 0, std::move(k));
  p.repeat = repeat;
  return p;
}
Poll idle(int repeat) { return keys({}, repeat); }
// Pressed and released since the last poll, with `held` down at the poll.
Poll taps(std::vector<uint8_t> k, std::vector<uint8_t> held = {}) {
  Poll p = keys(std::move(held));
  p.taps = std::move(k);
  return p;
}
Poll click() {
  Poll p;
  p.button = true;
  return p;
}
Poll intruded(const char* what) {
  Poll p;
  p.intrusion = what;
  return p;
}
Poll cursor_fails(int32_t x, int32_t y) {
  Poll p = at(x, y);
  p.cursor_fails = true;
  return p;
}
// At (x, y) with a path of `motion` pixels since the last poll.
Poll path(int32_t x, int32_t y, uint32_t motion, int repeat = 1) {
  Poll p = at(x, y);
  p.motion = motion;
  p.repeat = repeat;
  return p;
}
// n polls along x from `from`, `step` pixels apart.
std::vector<Poll> walk(Point from, int32_t step, int n) {
  std::vector<Poll> out;
  for (int i = 0; i < n; ++i) out.push_back(at(from.x + step * i, from.y));
  return out;
}

const Scenario kScenarios[] = {
    // Movement, sensitivity 3: threshold 30, the reference follows below 15.
    {"TwentyPixelsPerPollAlarmsAtTheSecondMove",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), at(120, 100), at(140, 100), at(160, 100)},
     {"3 鼠标移动检测! distance=40", "3 <alarm>"}},
    {"FourteenPixelsPerPollNeverAlarms",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), at(114, 100), at(128, 100), at(142, 100), at(156, 100), at(170, 100)},
     {}},
    {"JumpOf35Alarms",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), at(120, 115)},
     {"2 鼠标移动检测! distance=35", "2 <alarm>"}},
    {"JumpOfExactly30DoesNot",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), at(120, 110), at(120, 110)},
     {}},
    {"MovementDuringGraceIgnored", 3, "", 1, 3, at(0, 0), {at(900, 700), at(905, 700)}, {}},
    {"Sensitivity5Threshold10",
     5,
     "",
     1,
     3,
     at(0, 0),
     {at(0, 0), at(10, 0), at(11, 0)},
     {"3 鼠标移动检测! distance=11", "3 <alarm>"}},
    {"Sensitivity6ThresholdZero",
     6,
     "",
     1,
     3,
     at(50, 50),
     {at(50, 50), at(50, 50), at(50, 51)},
     {"3 鼠标移动检测! distance=1", "3 <alarm>"}},
    {"Sensitivity7ThresholdMinus10AlarmsWithoutMovement",
     7,
     "",
     1,
     3,
     at(50, 50),
     {at(50, 50)},
     {"1 鼠标移动检测! distance=0", "1 <alarm>"}},
    {"FailedCursorQueryMeasuresFromTheOrigin",
     3,
     "",
     1,
     3,
     at(500, 300),
     {at(500, 300), cursor_fails(500, 300)},
     {"2 鼠标移动检测! distance=800", "2 <alarm>"}},

    // Keys without a password.
    {"KeyHeldFromGraceCountsOnce",
     3,
     "",
     1,
     3,
     keys({key('a')}),
     {keys({key('a')}, 5)},
     {"1 键入", "1 无密码模式，按键触发警报！", "1 <alarm>"}},
    // Every other key, a button and a wheel step count as a function key does.
    {"KeysOutsideTheWatchedSetAlarm",
     3,
     "",
     1,
     3,
     idle(1),
     {idle(1),
      keys({kShift, kCtrl, kAlt, kTab, kEsc, kNum0, kDelete, kLWin, kLButton, kOem1, 0xFF})},
     {"2 其他键", "2 无密码模式，按键触发警报！", "2 <alarm>"}},
    {"ButtonOrWheelAlarms",
     3,
     "",
     1,
     3,
     idle(1),
     {idle(1), click()},
     {"2 鼠标按键", "2 无密码模式，按键触发警报！", "2 <alarm>"}},
    // An intrusion alarms in either mode; one during the grace period is the owner leaving.
    {"IntrusionAlarmsWithoutPassword",
     3,
     "",
     1,
     3,
     idle(1),
     {idle(1), intruded("布防界面失去了键盘焦点")},
     {"2 布防界面失去了键盘焦点", "2 <alarm>"}},
    {"IntrusionAlarmsWithPassword",
     3,
     "1234",
     1,
     3,
     idle(1),
     {idle(2), intruded("显示器接入或移除")},
     {"3 显示器接入或移除", "3 <alarm>"}},
    {"IntrusionDuringGraceIsForgiven",
     3,
     "1234",
     2,
     3,
     intruded("布防界面失去了键盘焦点"),
     {idle(5)},
     {}},
    {"StrictOtherKeyIsAWrongEntry",
     3,
     "1234",
     2,
     3,
     idle(1),
     {idle(1), keys({kTab})},
     {"2 其他键", "2 严守模式：功能键触发，判定输错", "2 严守模式，输入错误，触发警报！",
      "2 <alarm>"}},
    // A button or a wheel step is no typing slip: every mode raises the alarm for it.
    {"StrictButtonAlarms",
     3,
     "1234",
     2,
     3,
     idle(1),
     {idle(1), click()},
     {"2 鼠标按键", "2 鼠标按键，触发警报！", "2 <alarm>"}},
    {"LenientButtonAlarms",
     3,
     "1234",
     1,
     3,
     idle(1),
     {idle(1), keys({kEsc}), click(), keys({kDelete}), idle(80)},
     {"2 其他键", "3 鼠标按键", "3 鼠标按键，触发警报！", "3 <alarm>", "4 其他键"}},
    {"LenientOtherKeysAloneOpenNothing",
     3,
     "1234",
     1,
     3,
     idle(1),
     {idle(1), keys({kEsc}), keys({kTab}), keys({kDelete}), keys({kCtrl}), idle(80)},
     {"2 其他键", "3 其他键", "4 其他键", "5 其他键"}},
    {"OtherKeyBesideAWatchedOneInOnePoll",
     3,
     "",
     1,
     3,
     idle(1),
     {idle(1), keys({kShift, key('q')})},
     {"2 键入", "2 其他键", "2 无密码模式，按键触发警报！", "2 <alarm>"}},

    // Taps between polls: each is one new press, even of the key seen in the poll before.
    {"TapsOfOneKeyInTwoPollsTypeItTwice",
     3,
     "11",
     1,
     3,
     idle(1),
     {idle(1), taps({key('1')}), taps({key('1')})},
     {"2 键入", "2 密码输入窗口开始，模式1，3秒", "3 键入", "3 密码匹配！静默撤防"},
     true},
    // Taps heard one after another keep their order, where keys that came together keep the
    // scan's: the password's letters need not run in the alphabet's order.
    {"TapsKeepTheOrderTheyCameIn",
     3,
     "ba",
     1,
     3,
     idle(1),
     {idle(1), taps({key('b'), key('a')})},
     {"2 键入", "2 键入", "2 密码输入窗口开始，模式1，3秒", "2 密码匹配！静默撤防"},
     true},
    {"HeldKeyPressedAgainBetweenPollsIsNew",
     3,
     "",
     1,
     3,
     idle(1),
     {idle(1), keys({key('a')}), taps({key('a')}, {key('a')}), keys({key('a')})},
     {"2 键入", "2 无密码模式，按键触发警报！", "2 <alarm>", "3 键入"}},

    // The pointer's path within a poll.
    {"JumpAndReturnWithinAPollAlarms",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), path(100, 100, 80)},
     {"2 鼠标移动检测! distance=40", "2 <alarm>"}},
    {"DetourAddsToTheFartherEnd",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), at(120, 100), path(110, 100, 32)},
     {"3 鼠标移动检测! distance=31", "3 <alarm>"}},
    {"JitterPathWithinHalfTheThresholdDoesNot",
     3,
     "",
     1,
     3,
     at(100, 100),
     {at(100, 100), path(100, 100, 60, 20), path(102, 100, 50, 20)},
     {}},

    // Slow movement adds up from where watching began.
    {"SlowDriftAlarmsBeyondFourThresholds",
     3,
     "",
     1,
     3,
     at(100, 100),
     walk({100, 100}, 10, 15),
     {"14 鼠标累计移动检测! distance=130", "14 <alarm>"}},
    {"SlowDriftLimitIsAtLeast100Pixels",
     5,
     "",
     1,
     3,
     at(0, 0),
     walk({0, 0}, 4, 28),
     {"27 鼠标累计移动检测! distance=104", "27 <alarm>"}},
    {"SlowDriftThereAndBackDoesNot",
     3,
     "",
     1,
     3,
     at(100, 100),
     [] {
       auto out = walk({100, 100}, 10, 12);
       auto back = walk({210, 100}, -10, 12);
       out.insert(out.end(), back.begin(), back.end());
       return out;
     }(),
     {}},

    {"ScanOrderWithinOnePoll",
     3,
     "",
     1,
     3,
     idle(1),
     {keys({kLeft, kF12, kEnter, kSpace, kBack, key('z'), key('1')})},
     {"1 键入", "1 键入", "1 退格键", "1 空格键", "1 Enter键", "1 功能键 F12", "1 方向键",
      "1 无密码模式，按键触发警报！", "1 <alarm>"}},
    {"NoSecondAlarmWhileKeyTracesGoOn",
     3,
     "",
     1,
     3,
     idle(1),
     {keys({key('a')}), idle(1), keys({kF1}), at(400, 400), keys({key('b')})},
     {"1 键入", "1 无密码模式，按键触发警报！", "1 <alarm>", "3 功能键 F1", "5 键入"}},
    {"ReleaseIsRecordedSoAPressAgainIsNew",
     3,
     "",
     1,
     3,
     idle(1),
     {keys({kDown}), keys({kDown}), idle(1), keys({kDown})},
     {"1 方向键", "1 无密码模式，按键触发警报！", "1 <alarm>", "4 方向键"}},

    // Lenient mode.
    {"LenientFourDigitsDisarm",
     3,
     "4711",
     1,
     3,
     idle(1),
     {keys({key('4')}), keys({key('7')}), keys({key('1')}), keys({key('1')}, 1), idle(1),
      keys({key('1')})},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "2 键入", "3 键入", "6 键入",
      "6 密码匹配！静默撤防"},
     true},
    {"LenientThreeStrayCharactersThenPassword",
     3,
     "1234",
     1,
     3,
     idle(1),
     {keys({key('9')}), keys({key('8')}), keys({key('7')}), keys({key('1')}), keys({key('2')}),
      keys({key('3')}), keys({key('4')})},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "2 键入", "3 键入", "4 键入", "5 键入", "6 键入",
      "7 键入", "7 密码匹配！静默撤防"},
     true},
    // After the forgiven window the quiet time of the first wrong entry (1 s) is waited out.
    {"LenientForgivesOneTimeoutThenAlarms",
     3,
     "1234",
     1,
     3,
     idle(1),
     {keys({key('5')}), idle(80), keys({key('6')}), idle(70)},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "61 宽防模式，密码窗口超时，第1次重置待命",
      "82 键入", "82 密码输入窗口开始，模式1，3秒", "142 宽防模式，密码窗口第2次超时，触发警报！",
      "142 <alarm>"}},
    {"LenientKeysInTheQuietTimeAlarm",
     3,
     "1234",
     1,
     3,
     idle(1),
     {keys({key('5')}), idle(68), keys({key('6')}), idle(70)},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "61 宽防模式，密码窗口超时，第1次重置待命",
      "70 键入", "70 密码输入冷却中，按键触发警报！", "70 <alarm>"}},
    // A patient guesser: five characters per window at most fill it (the password and three
    // strays), each wrong window doubles the quiet time (1, 2, 4, 8 s), the fifth turns the blind
    // disarm off, and the password itself then only raises the alarm. Alarms keep their spacing.
    {"BlindGuessingIsBoundedByQuietTimesThenCutOff",
     3,
     "12",
     1,
     3,
     idle(1),
     [] {
       std::vector<Poll> out{idle(1)};
       const auto type = [&](const std::string& chars) {
         for (char ch : chars) out.push_back(taps({key(ch)}));
       };
       type("34567");
       out.push_back(idle(19));
       type("34567");
       out.push_back(idle(39));
       type("34567");
       out.push_back(idle(79));
       type("34567");
       out.push_back(idle(159));
       type("34567");
       type("12");
       out.push_back(idle(306));
       return out;
     }(),
     [] {
       std::vector<std::string> t;
       const auto window = [&](int from, bool opens) {
         for (int p = from; p < from + 5; ++p) {
           t.push_back(std::to_string(p) + " 键入");
           if (p == from && opens) {
             t.push_back(std::to_string(p) + " 密码输入窗口开始，模式1，3秒");
           }
         }
         t.push_back(std::to_string(from + 4) + " 密码输入窗口已满，视同超时");
       };
       window(2, true);
       t.push_back("6 宽防模式，密码窗口超时，第1次重置待命");
       window(26, true);
       t.push_back("30 宽防模式，密码窗口第2次超时，触发警报！");
       t.push_back("30 <alarm>");
       window(70, true);
       window(154, true);
       window(318, true);
       t.push_back("322 盲打撤防已关闭，只能在主界面撤防");
       t.push_back("323 键入");
       t.push_back("324 键入");
       t.push_back("630 持续活动，再次触发警报（第2次）");
       t.push_back("630 <alarm>");
       return t;
     }()},
    {"LenientFunctionKeysAloneOpenNoWindow",
     3,
     "1234",
     1,
     3,
     idle(1),
     {keys({kSpace}), keys({kEnter}), keys({kLeft}), keys({kF1}), idle(80)},
     {"1 空格键", "2 Enter键", "3 方向键", "4 功能键 F1"}},
    {"BackspaceRemovesTheLastCharacter",
     3,
     "12",
     1,
     3,
     idle(1),
     {keys({key('1')}), keys({key('3')}), keys({kBack}), keys({key('2')})},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "2 键入", "3 退格键", "4 键入",
      "4 密码匹配！静默撤防"},
     true},
    {"MatchInThePollTheWindowRunsOutStillDisarms",
     3,
     "12",
     1,
     1,
     idle(1),
     {keys({key('1')}), idle(19), keys({key('2')})},
     {"1 键入", "1 密码输入窗口开始，模式1，1秒", "21 键入", "21 密码匹配！静默撤防"},
     true},
    {"ScanOrderDecidesTheTypedOrderMatch",
     3,
     "1z",
     1,
     3,
     idle(1),
     {keys({key('z'), key('1')})},
     {"1 键入", "1 键入", "1 密码输入窗口开始，模式1，3秒", "1 密码匹配！静默撤防"},
     true},
    {"ScanOrderDecidesTheTypedOrderNoMatch",
     3,
     "z1",
     1,
     3,
     idle(1),
     {keys({key('z'), key('1')}), idle(3)},
     {"1 键入", "1 键入", "1 密码输入窗口开始，模式1，3秒"}},
    {"UpperCasePasswordNeverMatches",
     3,
     "Ab",
     1,
     3,
     idle(1),
     {keys({key('a')}), keys({key('b')}), keys({kShift, key('a')}), keys({kShift, key('b')})},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "2 键入", "3 键入", "3 其他键", "4 键入"}},

    // Strict mode.
    {"StrictWrongCharacterAlarms",
     3,
     "1234",
     2,
     3,
     idle(1),
     {keys({key('1')}), idle(1), keys({key('2')}), idle(1), keys({key('5')}), keys({key('3')})},
     {"1 键入", "1 密码输入窗口开始，模式2，3秒", "3 键入", "5 键入",
      "5 严守模式：缓冲区不是密码前缀，判定输错", "5 严守模式，输入错误，触发警报！", "5 <alarm>",
      "6 键入"}},
    {"StrictFirstCharacterTwiceThenPasswordDisarms",
     3,
     "1234",
     2,
     3,
     idle(1),
     {keys({key('1')}), idle(1), keys({key('1')}), keys({key('2')}), keys({key('3')}),
      keys({key('4')})},
     {"1 键入", "1 密码输入窗口开始，模式2，3秒", "3 键入", "4 键入", "5 键入", "6 键入",
      "6 密码匹配！静默撤防"},
     true},
    {"StrictBackspaceCannotUndoAWrongCharacter",
     3,
     "123",
     2,
     3,
     idle(1),
     {keys({key('1')}), keys({key('5')}), keys({kBack})},
     {"1 键入", "1 密码输入窗口开始，模式2，3秒", "2 键入",
      "2 严守模式：缓冲区不是密码前缀，判定输错", "2 严守模式，输入错误，触发警报！", "2 <alarm>",
      "3 退格键"}},
    {"StrictFunctionKeyFirstAlarms",
     3,
     "1234",
     2,
     3,
     idle(1),
     {keys({kEnter}), idle(2)},
     {"1 Enter键", "1 严守模式：功能键触发，判定输错", "1 严守模式，输入错误，触发警报！",
      "1 <alarm>"}},
    {"StrictTimeoutAlarms",
     3,
     "1234",
     2,
     3,
     idle(1),
     {keys({key('1')}), idle(62)},
     {"1 键入", "1 密码输入窗口开始，模式2，3秒", "61 严守模式，密码窗口超时，触发警报！",
      "61 <alarm>"}},
    {"OtherModeHasNoWrongEntryButTimesOutLikeStrict",
     3,
     "1234",
     7,
     2,
     idle(1),
     {keys({key('9')}), keys({kEnter}), idle(40)},
     {"1 键入", "1 密码输入窗口开始，模式7，2秒", "2 Enter键",
      "41 严守模式，密码窗口超时，触发警报！", "41 <alarm>"}},

    // Window length 0: every window runs out in the poll that opens it.
    {"ZeroSecondsLenientAlarmsAtTheSecondKey",
     3,
     "1234",
     1,
     0,
     idle(1),
     {keys({key('5')}), idle(1), keys({key('6')})},
     {"1 键入", "1 密码输入窗口开始，模式1，0秒", "1 宽防模式，密码窗口超时，第1次重置待命",
      "3 键入", "3 密码输入冷却中，按键触发警报！", "3 <alarm>"}},
    {"ZeroSecondsStrictAlarmsAtTheFirstKey",
     3,
     "1234",
     2,
     0,
     idle(1),
     {keys({key('1')})},
     {"1 键入", "1 密码输入窗口开始，模式2，0秒", "1 严守模式，密码窗口超时，触发警报！",
      "1 <alarm>"}},
    {"ZeroSecondsOneCharacterPasswordStillMatches",
     3,
     "7",
     2,
     0,
     idle(1),
     {keys({key('7')})},
     {"1 键入", "1 密码输入窗口开始，模式2，0秒", "1 密码匹配！静默撤防"},
     true},

    // One-character passwords, every mode.
    {"OneCharacterLenient",
     3,
     "q",
     1,
     3,
     idle(1),
     {keys({key('q')})},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "1 密码匹配！静默撤防"},
     true},
    {"OneCharacterStrict",
     3,
     "q",
     2,
     3,
     idle(1),
     {keys({key('q')})},
     {"1 键入", "1 密码输入窗口开始，模式2，3秒", "1 密码匹配！静默撤防"},
     true},
    {"OneCharacterOtherMode",
     3,
     "q",
     0,
     3,
     idle(1),
     {keys({key('q')})},
     {"1 键入", "1 密码输入窗口开始，模式0，3秒", "1 密码匹配！静默撤防"},
     true},

    // The alarmed state still allows the silent disarm.
    {"SilentDisarmAfterAMouseAlarm",
     3,
     "12",
     1,
     3,
     idle(1),
     {keys({key('1')}), at(100, 0), at(100, 0, {key('2')})},
     {"1 键入", "1 密码输入窗口开始，模式1，3秒", "2 鼠标移动检测! distance=100", "2 <alarm>",
      "3 键入", "3 密码匹配！静默撤防"},
     true},
    // The wrong entry ended its window: the password comes after the quiet time, in a new one.
    {"SilentDisarmAfterAStrictAlarm",
     3,
     "12",
     2,
     3,
     idle(1),
     {keys({key('5')}), idle(20), keys({key('1')}), keys({key('2')})},
     {"1 键入", "1 密码输入窗口开始，模式2，3秒", "1 严守模式：缓冲区不是密码前缀，判定输错",
      "1 严守模式，输入错误，触发警报！", "1 <alarm>", "22 键入", "22 密码输入窗口开始，模式2，3秒",
      "23 键入", "23 密码匹配！静默撤防"},
     true},
};

class Scenarios : public GuardHarness, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, TraceAndOutcome) {
  const Scenario& s = GetParam();
  GuardConfig c = GuardConfig::defaults();
  c.sensitivity = s.sensitivity;
  c.disarmPassword = s.password;
  c.disarmMode = s.mode;
  c.pwWindowSecs = s.secs;
  set_config(c);

  auto apply = [&](const Poll& p) {
    input.set_cursor(p.cursor);
    input.set_cursor_fails(p.cursor_fails);
    KeySnapshot down;
    for (uint8_t k : p.keys) down[k] = true;
    input.set_keys(down);
    for (uint8_t k : p.taps) input.tap(k);
    if (p.motion) input.add_motion(p.motion);
    if (p.button) input.press_button();
    if (!p.intrusion.empty()) input.intrude(p.intrusion);
  };
  apply(s.at_arming);
  arm();
  ASSERT_TRUE(clock.advance(2999ms));
  bool first = true;
  for (const Poll& p : s.polls) {
    for (int i = 0; i < p.repeat; ++i) {
      apply(p);
      if (first) {
        poll = 1;
        ASSERT_TRUE(clock.advance(1ms));
        first = false;
      } else {
        next_poll();
      }
    }
  }
  EXPECT_EQ(trace(), s.trace);
  const auto expected_alarms = std::count_if(
      s.trace.begin(), s.trace.end(), [](const std::string& l) { return l.ends_with(" <alarm>"); });
  EXPECT_EQ(alarms.load(), static_cast<int>(expected_alarms));
  EXPECT_EQ(ARMED.load(), !s.silent_disarm);
  EXPECT_EQ(clock.enrolled(), s.silent_disarm ? 0u : 1u);
  const auto disarmed = events_named("guard-disarmed");
  if (s.silent_disarm) {
    ASSERT_EQ(disarmed.size(), 1u);
    EXPECT_EQ(disarmed[0], Json(""));
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(window().focused);
    std::lock_guard lock(mu);
    EXPECT_EQ(window_ops, (std::vector<std::string>{"hide", "restore", "show", "focus"}));
  } else {
    EXPECT_TRUE(disarmed.empty());
    EXPECT_FALSE(window().visible);
  }
  // Neither the password nor a typed character ever reaches the trace.
  if (s.password.size() > 1) {
    for (const auto& line : trace()) EXPECT_EQ(line.find(s.password), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Monitor, Scenarios, ::testing::ValuesIn(kScenarios),
                         [](const auto& p) { return std::string(p.param.name); });

// In no-password mode each watched key class alone raises the alarm, with its own line.
TEST_F(GuardHarness, EveryWatchedKeyClassAlarmsWithoutPassword) {
  const std::pair<uint8_t, const char*> cases[] = {
      {kSpace, "空格键"}, {kEnter, "Enter键"}, {kBack, "退格键"},   {kLeft, "方向键"},
      {kDown, "方向键"},  {kF1, "功能键 F1"},  {kF1 + 4, "功能键 F5"}, {kF12, "功能键 F12"},
      {key('0'), "键入"}, {key('9'), "键入"},  {key('a'), "键入"},    {key('z'), "键入"},
      // The codes between the digits and the letters belong to no key but are watched.
      {k9 + 1, "键入"},   {kA - 1, "键入"},
  };
  arm();
  to_first_poll();
  int n = 0;
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(text);
    {
      std::lock_guard lock(mu);
      lines.clear();
    }
    // A fresh monitor per key, since each raises one alarm at most.
    set_disarmed();
    ASSERT_TRUE(clock.advance(50ms));
    ASSERT_EQ(clock.enrolled(), 0u);
    arm();
    poll = 0;
    ASSERT_TRUE(clock.advance(3s));
    input.set_keys({code});
    next_poll();
    input.set_keys({});
    EXPECT_EQ(trace(), (std::vector<std::string>{std::string("1 ") + text,
                                                 "1 无密码模式，按键触发警报！", "1 <alarm>"}));
    EXPECT_EQ(alarms.load(), ++n);
  }
}

}  // namespace
}  // namespace lidward::testing
