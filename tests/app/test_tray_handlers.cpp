/*
 * Runs the handlers for tray clicks, tray menu entries, window events and a second start against a
 * fake shell that records each operation as JSON. A test puts the windows into a starting state,
 * clears the record, calls one handler and compares the recorded calls, order included. Placement
 * is tested twice: as plain arithmetic on rectangles, and through the handler, where the
 * Positioner carries the item's rectangle from the event to the move.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tray.hpp"
#include "core/windows/windows.hpp"
#include "shell/fake/fake_shell.hpp"

namespace vellomar {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::ScreenRect;
using shell::TrayEvent;
using shell::TrayEventKind;

// The record is compared for equality, so the keys here must be those the fake writes.
Json call(const char* op, const char* window) { return Json{{"shell", op}, {"window", window}}; }
Json move_call(int x, int y) { return Json{{"shell", "move"}, {"window", "menubar"}, {"x", x}, {"y", y}}; }
// The sequence that brings a window forward. The order is part of the expectation: the window is
// restored and shown before it gets the focus.
std::vector<Json> front(const char* window) {
  return {call("unminimize", window), call("show", window), call("focus", window)};
}
std::vector<Json> concat(std::vector<Json> a, const std::vector<Json>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both windows as start-up builds them, the panel hidden, its outer size 420 x 640.
struct Desktop {
  // Members are built in this order, and app needs fake and runtime to exist first.
  shell::FakeShell fake{{"/tmp/app-data", "/tmp/resources", "/tmp/downloads"}};
  Runtime runtime;
  App app{fake, runtime};
  Positioner positioner;

  // The checks are EXPECT because GoogleTest's ASSERT macros return from the function, which a
  // constructor does not allow.
  Desktop() {
    EXPECT_TRUE(fake.build_window(main_window_spec()));
    EXPECT_TRUE(fake.build_window(panel_window_spec()));
    fake.set_outer_size(kPanelWindow, {420, 640});
    // Comes last, so that a test's record starts without the set-up.
    fake.clear_calls();
  }
  // The body runs before any member is destroyed, so the runtime stops while app and fake still
  // exist.
  ~Desktop() { runtime.shutdown(); }
  // The question is itself a recorded call, so compare calls() before asking. It also dereferences
  // the result, so it is no use while the fake is scripted to fail.
  bool panel_visible() { return *fake.is_visible(kPanelWindow); }
};

TrayEvent tray(TrayEventKind kind, MouseButton button, ButtonState state, ScreenRect rect = {1000, 0, 24, 24}) {
  return TrayEvent{kind, button, state, rect};
}
const TrayEvent kLeftUp = tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);

// The visibility question comes first and picks the branch. A hidden panel is measured, moved and
// only then shown, so it appears in its place; a visible one is just hidden, with no move.
TEST(TrayIconEvent, ReleasedLeftClickTogglesThePanelAndEverythingElseLeavesIt) {
  // Without monitor information the panel's top goes to the item's top, centred on it:
  // x = 1000 + 24 / 2 - 420 / 2 = 802.
  const std::vector<Json> shown =
      concat({call("is_visible", "menubar"), call("outer_size", "menubar"), move_call(802, 0)}, front("menubar"));
  struct Case {
    const char* name;
    bool panel_visible_before;
    TrayEvent event;
    std::vector<Json> calls;
    bool panel_visible_after;
  };
  const Case cases[] = {
      {"left up, hidden", false, kLeftUp, shown, true},
      {"left up, visible", true, kLeftUp, {call("is_visible", "menubar"), call("hide", "menubar")}, false},
      {"left down", false, tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Down), {}, false},
      {"right up", false, tray(TrayEventKind::Click, MouseButton::Right, ButtonState::Up), {}, false},
      {"right down", true, tray(TrayEventKind::Click, MouseButton::Right, ButtonState::Down), {}, true},
      {"middle up", false, tray(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up), {}, false},
      {"double click", false, tray(TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up), {}, false},
      {"enter", false, tray(TrayEventKind::Enter, MouseButton::Left, ButtonState::Up), {}, false},
      {"move", false, tray(TrayEventKind::Move, MouseButton::Left, ButtonState::Up), {}, false},
      {"leave", true, tray(TrayEventKind::Leave, MouseButton::Left, ButtonState::Up), {}, true},
  };
  for (const Case& c : cases) {
    // A fresh desktop for each case, so no stored rectangle or visibility carries over.
    Desktop d;
    if (c.panel_visible_before) {
      ASSERT_TRUE(d.fake.show(kPanelWindow));
    }
    // Drops the show call above, which belongs to the set-up and not to the handler.
    d.fake.clear_calls();
    on_tray_icon_event(d.app, d.positioner, c.event);
    EXPECT_EQ(d.fake.calls(), c.calls) << c.name;
    EXPECT_EQ(d.panel_visible(), c.panel_visible_after) << c.name;
  }
}

// Storing is separate from toggling: a pointer entering the item or a right press updates the
// rectangle though neither touches the panel. The double click at 500, 500 must leave the earlier
// 10, 20 in place.
TEST(TrayIconEvent, EveryEventButADoubleClickStoresTheItemsRectangle) {
  Desktop d;
  const ScreenRect first{10, 20, 30, 40};
  on_tray_icon_event(d.app, d.positioner, tray(TrayEventKind::Enter, MouseButton::Left, ButtonState::Up, first));
  ASSERT_TRUE(d.positioner.tray_rect());
  EXPECT_EQ(d.positioner.tray_rect()->x, 10);

  on_tray_icon_event(d.app, d.positioner,
                     tray(TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up, {500, 500, 24, 24}));
  EXPECT_EQ(d.positioner.tray_rect()->x, 10);
  EXPECT_EQ(d.positioner.tray_rect()->y, 20);

  on_tray_icon_event(d.app, d.positioner,
                     tray(TrayEventKind::Click, MouseButton::Right, ButtonState::Down, {700, 0, 24, 24}));
  EXPECT_EQ(d.positioner.tray_rect()->x, 700);
}

// The handler has to store the event's rectangle before it places the panel; in the other order
// the first click would find none stored and move nothing. Here x is 400 + 12 - 210 = 202.
TEST(TrayIconEvent, TheFirstLeftClickPlacesThePanelUnderTheItemOfThatClick) {
  Desktop d;
  on_tray_icon_event(d.app, d.positioner,
                     tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Up, {400, 0, 24, 24}));
  auto calls = d.fake.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2], move_call(400 + 12 - 210, 0));
}

// The panel is in fact visible, yet the handler takes the path for a hidden one. The six calls are
// the question, the size, the move, then unminimize, show and focus, which puts show at index 4.
TEST(TrayIconEvent, AFailedVisibilityQuestionCountsAsHidden) {
  Desktop d;
  ASSERT_TRUE(d.fake.show(kPanelWindow));
  ASSERT_TRUE(d.fake.script(Json{{"visibleError", "no answer"}}));
  d.fake.clear_calls();
  on_tray_icon_event(d.app, d.positioner, kLeftUp);
  auto calls = d.fake.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2], move_call(802, 0));
  EXPECT_EQ(calls[4], call("show", "menubar"));
}

// Failed calls are recorded too, so the list shows how far the handler went: a failing unminimize
// does not keep show and focus from being tried.
TEST(TrayIconEvent, WindowFailuresAreIgnoredAndTheNextStepStillRuns) {
  Desktop d;
  ASSERT_TRUE(d.fake.script(Json{{"windowError", "the window is gone"}}));
  on_tray_icon_event(d.app, d.positioner, kLeftUp);
  // The visibility question fails (hidden), the size fails (no move), bring_to_front runs whole.
  EXPECT_EQ(d.fake.calls(), concat({call("is_visible", "menubar"), call("outer_size", "menubar")}, front("menubar")));
}

// No window is built, and the record stays empty: the handler gives up before it even asks for the
// visibility.
TEST(TrayIconEvent, WithoutThePanelNothingHappens) {
  shell::FakeShell fake{{"/tmp/a", "/tmp/r", "/tmp/d"}};
  Runtime runtime;
  App app{fake, runtime};
  Positioner positioner;
  on_tray_icon_event(app, positioner, kLeftUp);
  EXPECT_TRUE(fake.calls().empty());
  // There is no Desktop here whose destructor would do this.
  runtime.shutdown();
}

// The refusal comes before the window's size is asked for, hence the empty record.
TEST(Positioner, RefusesBeforeAnyRectangleIsStoredAndMovesNothing) {
  Desktop d;
  EXPECT_FALSE(d.positioner.move_to_tray_bottom_center(d.app, kPanelWindow));
  EXPECT_TRUE(d.fake.calls().empty());
}

TEST(Positioner, OnLinuxGoesBelowAnItemInTheUpperHalfAndAboveOneInTheLowerHalfInsideTheWorkArea) {
  // A 1920 x 1080 monitor with a 24 px panel at the top (work area from y 24) or the bottom.
  const shell::MonitorArea top_panel{{0, 0, 1920, 1080}, {0, 24, 1920, 1056}};
  // The work area ends at y 1048, so a window 640 high can start no lower than 408.
  const shell::MonitorArea bottom_panel{{0, 0, 1920, 1080}, {0, 0, 1920, 1048}};
  // Its origin is not 0, which shows that the limits are taken from the monitor's own place: x may
  // run from 1920 to 1920 + 1280 - 420 = 2780.
  const shell::MonitorArea right_monitor{{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}};
  struct Case {
    const char* name;
    ScreenRect item;
    shell::MonitorArea monitor;
    WindowPlace place;
  };
  // x is the item's centre less half the width, then held inside the work area: 900 + 12 - 210 =
  // 702 fits, 1890 + 12 - 210 = 1692 is cut to 1500, and 4 + 12 - 210 = -194 is raised to 0. Above
  // a low item, y is its top less the height: 1000 - 640 = 360 stands, while 1050 - 640 = 410 is
  // cut to 408.
  const Case cases[] = {
      {"top panel, middle", {900, 0, 24, 24}, top_panel, {702, 24}},
      {"top panel, right corner", {1890, 0, 24, 24}, top_panel, {1500, 24}},
      {"top panel, left corner", {4, 0, 24, 24}, top_panel, {0, 24}},
      {"bottom panel, middle", {900, 1050, 24, 30}, bottom_panel, {702, 1048 - 640}},
      {"bottom panel, item higher than the panel", {900, 1000, 24, 24}, bottom_panel, {702, 1000 - 640}},
      {"bottom panel, right corner", {1900, 1050, 20, 30}, bottom_panel, {1500, 408}},
      {"second monitor, top", {3100, 2, 26, 26}, right_monitor, {2780, 30}},
  };
  for (const Case& c : cases) {
    WindowPlace p = tray_bottom_center(c.item, {420, 640}, c.monitor);
    EXPECT_EQ(p.x, c.place.x) << c.name;
    EXPECT_EQ(p.y, c.place.y) << c.name;
  }
  // A work area lower than the window: the window keeps its top at the work area's top.
  WindowPlace small =
      tray_bottom_center({100, 0, 24, 24}, {420, 640}, shell::MonitorArea{{0, 0, 800, 600}, {0, 24, 800, 576}});
  // Fitting the bottom would need y = 600 - 640 = -40, so the limit at the top has to win over the
  // one at the bottom.
  EXPECT_EQ(small.y, 24);
}

TEST(Positioner, UsesTheShellsMonitorWhenItHasOne) {
  Desktop d;
  // With a monitor known, the panel goes above the item instead of to the item's top: 1050 - 640 =
  // 410, held to 408 by the work area.
  d.fake.set_monitor(shell::MonitorArea{{0, 0, 1920, 1080}, {0, 0, 1920, 1048}});
  on_tray_icon_event(d.app, d.positioner,
                     tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Up, {1000, 1050, 24, 30}));
  auto calls = d.fake.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2], move_call(802, 1048 - 640));  // kept above the bottom panel
}

TEST(TrayMenuEvent, EachEntryDoesItsAction) {
  // The literal carries its own quotes because it is pasted into the script as a JavaScript
  // string. The route is set before the window comes forward.
  auto at_route = [](const char* literal) {
    return concat({Json{{"shell", "eval"}, {"window", "main"}, {"script", std::string("location.hash = ") + literal}}},
                  front("main"));
  };
  struct Case {
    const char* id;
    std::vector<Json> calls;
  };
  // Ids match whole: "quit-now" must not end the program because it begins with "quit", and an
  // unknown or empty id does nothing.
  const Case cases[] = {
      {"open", front("main")},
      {"add-project", at_route("\"#/add-project\"")},
      {"search", at_route("\"#/search\"")},
      {"settings", at_route("\"#/settings\"")},
      {"quit", {Json{{"shell", "exit"}, {"code", 0}}}},
      {"quit-now", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Desktop d;
    on_tray_menu_event(d.app, c.id);
    EXPECT_EQ(d.fake.calls(), c.calls) << c.id;
  }
}

// The fake accepts a script for a hidden window, so the visibility is checked here as a state and
// not as a list of calls.
TEST(TrayMenuEvent, SettingsShowsAHiddenMainWindow) {
  Desktop d;
  ASSERT_TRUE(d.fake.hide(kMainWindow));
  on_tray_menu_event(d.app, "settings");
  EXPECT_TRUE(*d.fake.is_visible(kMainWindow));
}

// The same event means different things for the two windows: a close request is held back only for
// main, and a loss of focus hides only the panel.
TEST(WindowEvent, ClosingMainHidesItAndTheLossOfFocusHidesThePanel) {
  using shell::WindowEventKind;
  struct Case {
    const char* window;
    WindowEventKind kind;
    bool prevented;
    std::vector<Json> calls;
  };
  const Case cases[] = {
      {"main", WindowEventKind::CloseRequested, true, {call("hide", "main")}},
      {"menubar", WindowEventKind::FocusLost, false, {call("hide", "menubar")}},
      {"menubar", WindowEventKind::CloseRequested, false, {}},
      {"main", WindowEventKind::FocusLost, false, {}},
      {"main", WindowEventKind::FocusGained, false, {}},
      {"menubar", WindowEventKind::FocusGained, false, {}},
      {"main", WindowEventKind::Other, false, {}},
  };
  for (const Case& c : cases) {
    Desktop d;
    // Only the kind is given, so prevent_close starts false and a true afterwards comes from the
    // handler.
    shell::WindowEvent event{c.kind};
    on_window_event(d.app, c.window, event);
    EXPECT_EQ(event.prevent_close, c.prevented) << c.window;
    EXPECT_EQ(d.fake.calls(), c.calls) << c.window;
  }
}

TEST(WindowEvent, MainSurvivesItsCloseButtonAndComesBackWithOpen) {
  Desktop d;
  shell::Handlers handlers;
  // The event is passed by reference, which is how prevent_close gets back to the shell. Without
  // it the close would go through and "open" would have no window to show.
  handlers.window_event = [&d](const std::string& w, shell::WindowEvent& e) { on_window_event(d.app, w, e); };
  d.fake.set_handlers(std::move(handlers));
  d.fake.request_close(kMainWindow);
  EXPECT_TRUE(d.fake.has_window(kMainWindow));
  EXPECT_FALSE(*d.fake.is_visible(kMainWindow));
  on_tray_menu_event(d.app, "open");
  EXPECT_TRUE(*d.fake.is_visible(kMainWindow));
}

TEST(SecondInstance, BringsMainForward) {
  Desktop d;
  ASSERT_TRUE(d.fake.hide(kMainWindow));
  // Removes the hide call above, leaving the same three calls that the menu's "open" makes.
  d.fake.clear_calls();
  on_second_instance(d.app);
  EXPECT_EQ(d.fake.calls(), front("main"));
}

}  // namespace
}  // namespace vellomar
