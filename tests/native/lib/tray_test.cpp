// Background mode: close-to-tray, tray menu entries and the unread badge rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/notify.h"
#include "test_support.h"

using namespace quorvel;
using shell::Answer;
using shell::json;

namespace {
// A host that records what the background mode asks of it.
class RecordingHost : public shell::Host {
 public:
  // Answer given by tray_connected(). A test sets it to false to stand for a desktop without a
  // notification area, where closing must really close the window.
  bool connected = true;
  // Window, tray and badge calls share this one list, so comparing it whole checks their order and
  // that nothing else was logged. Emitted events are kept apart in `events`.
  std::vector<std::string> log;
  std::vector<std::pair<std::string, json>> events;
  std::string kind() const override { return "recording"; }
  std::optional<std::string> create_window(shell::App&, const WindowConfig&) override { return std::nullopt; }
  bool has_window(const std::string& l) const override { return l == "main"; }
  void window_unminimize(const std::string&) override { log.push_back("unminimize"); }
  void window_show(const std::string&) override { log.push_back("show"); }
  void window_hide(const std::string&) override { log.push_back("hide"); }
  void window_focus(const std::string&) override { log.push_back("focus"); }
  std::optional<bool> window_visible(const std::string&) const override { return true; }
  std::optional<std::string> window_title(const std::string&) const override { return "Quorvel.app"; }
  void clear_webview_caches(const std::string&) override {}
  void emit(const std::string& e, const json& p, const std::optional<std::string>& target) override {
    // The target is folded into the name: an event for one window reads "tray-compose>main", one
    // without a target stays "hidden-to-tray".
    events.emplace_back(e + (target ? ">" + *target : ""), p);
  }
  void page_ready(const std::string&) override {}
  int run(shell::App&) override { return 0; }
  void quit(int) override {}
  std::optional<std::string> create_tray(shell::App&, const std::string&, const std::string& tooltip,
                                         const std::vector<TrayItem>& items, std::function<void(const std::string&)>,
                                         std::function<void()>) override {
    // Only the tooltip and the number of items are kept. Both callbacks are dropped, so the tests
    // call on_tray_menu_event themselves.
    log.push_back("tray " + tooltip + " " + std::to_string(items.size()));
    return std::nullopt;
  }
  // True for "main" even before create_tray ran, so a test cannot take this answer as proof that a
  // tray was built.
  bool has_tray(const std::string& id) const override { return id == "main"; }
  bool tray_connected() const override { return connected; }
  void set_tray_item_text(const std::string& item, const std::string& text) override {
    log.push_back(item + "=" + text);
  }
  void set_tray_tooltip(const std::string& text) override { log.push_back("tooltip " + text); }
  void set_badge(const std::string&, std::optional<std::pair<uint32_t, std::string>> rgba) override {
    log.push_back(rgba ? "badge " + std::to_string(rgba->first) : "badge none");
  }
};

struct Fixture {
  // Not owned: the pointer is taken before the host is moved into the app, and is for use only
  // while `app` lives.
  RecordingHost* host;
  std::unique_ptr<shell::App> app;
  Fixture() {
    auto h = std::make_unique<RecordingHost>();
    host = h.get();
    app = test::make_test_app(std::move(h));
  }
  // Sends a close request for the main window. True means the close was held back, false that the
  // window may go.
  bool close() {
    shell::WindowEvent ev{shell::WindowEventKind::CloseRequested};
    on_main_window_event(*app, "main", ev);
    return ev.prevent_close;
  }
};
}  // namespace

TEST(Tray, ClosingHidesWhileTheFlagIsSetAndANotificationAreaShowsTheIcon) {
  Fixture f;
  EXPECT_TRUE(f.close());  // before the page configured anything
  EXPECT_EQ(f.host->log, std::vector<std::string>{"hide"});
  ASSERT_EQ(f.host->events.size(), 1u);
  EXPECT_EQ(f.host->events[0].first, "hidden-to-tray");
  EXPECT_TRUE(f.host->events[0].second.is_null());

  // Only the main window is kept for the tray; a close request for another label goes through.
  shell::WindowEvent other{shell::WindowEventKind::CloseRequested};
  on_main_window_event(*f.app, "settings", other);
  EXPECT_FALSE(other.prevent_close);

  test::call(*f.app, "background_configure", {{"closeToTray", false}, {"open", ""}, {"compose", ""}, {"quit", ""}});
  EXPECT_FALSE(f.close());

  Fixture nowhere;
  nowhere.host->connected = false;  // hidden, the window could never come back
  EXPECT_FALSE(nowhere.close());
}

TEST(Tray, ConfigureChangesTheTextsOnlyOnceTheTrayExists) {
  Fixture f;
  test::call(*f.app, "background_configure", {{"closeToTray", true}, {"open", "A"}, {"compose", "B"}, {"quit", "C"}});
  EXPECT_TRUE(f.host->log.empty());
  ASSERT_FALSE(build_tray(*f.app));
  // The empty compose text is handed on as it is, which gives "tray-compose=" in the log rather
  // than a skipped entry.
  test::call(*f.app, "background_configure", {{"closeToTray", true}, {"open", "Open"}, {"compose", ""}, {"quit", "Quit"}});
  EXPECT_EQ(f.host->log,
            (std::vector<std::string>{"tray Quorvel.app 4", "tray-open=Open", "tray-compose=", "tray-quit=Quit"}));
}

TEST(Tray, ComposeShowsTheWindowBeforeTellingThePage) {
  Fixture f;
  on_tray_menu_event(*f.app, "tray-compose");
  EXPECT_EQ(f.host->log, (std::vector<std::string>{"unminimize", "show", "focus"}));
  ASSERT_EQ(f.host->events.size(), 1u);
  EXPECT_EQ(f.host->events[0].first, "tray-compose>main");
  // Menu ids are compared with their letter case, so this one matches nothing and the event count
  // stays at 1.
  on_tray_menu_event(*f.app, "Tray-compose");
  EXPECT_EQ(f.host->events.size(), 1u);
}

TEST(TrayDeathTest, QuitEndsTheProgramWithStatus0) {
  // This style runs the test binary again for the child process. The fixture is built inside the
  // statement, so the app that exits is the child's own. The host's quit() does nothing here, so
  // the exit status cannot come from it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Fixture f;
        on_tray_menu_event(*f.app, "tray-quit");
      },
      testing::ExitedWithCode(0), "");
}

// A badge needs a count above 0 and an overlay of exactly size * size * 4 bytes, with size from 1
// to 256. For size 32 that is 4096, so 4095 fails. Size 0 with 0 bytes fits the formula and is
// still refused, as is 257 with a matching length, while 256 is drawn.
TEST(Tray, UnreadBadgeRules) {
  struct Case {
    uint32_t count;
    std::optional<size_t> bytes;
    uint32_t size;
    bool drawn;
  } cases[] = {
      {3, 4096, 32, true}, {0, 4096, 32, false}, {3, 4095, 32, false}, {3, std::nullopt, 32, false},
      {3, 0, 0, false},    {3, 257u * 257 * 4, 257, false}, {1, 256u * 256 * 4, 256, true},
  };
  for (auto& c : cases) {
    std::optional<std::vector<uint8_t>> overlay;
    // The cases differ in length only; the fill value plays no part in the expected results.
    if (c.bytes) overlay = std::vector<uint8_t>(*c.bytes, 7);
    EXPECT_EQ(decide_badge(c.count, overlay, c.size).has_value(), c.drawn) << c.count << " " << c.size;
  }
  Fixture f;
  // A null overlay clears the badge even though the count is 3, and the empty tooltip is still
  // set, before the badge.
  test::call(*f.app, "background_unread", {{"count", 3}, {"tooltip", ""}, {"overlay", nullptr}, {"size", 32}});
  EXPECT_EQ(f.host->log, (std::vector<std::string>{"tooltip ", "badge none"}));
}

TEST(Tray, NotificationBodyIsPlainTextForMarkupServices) {
  const std::string subject = "Rechnung <a href=\"https://x.example\">hier</a> & <img src=\"https://t.example/p.gif\">";
  // With markup on, &, < and > become entities while double quotes stay, so the link and the image
  // arrive as visible text.
  EXPECT_EQ(shell::notification_body_text(subject, true),
            "Rechnung &lt;a href=\"https://x.example\"&gt;hier&lt;/a&gt; &amp; &lt;img src=\"https://t.example/p.gif\"&gt;");
  EXPECT_EQ(shell::notification_body_text(subject, false), subject);
  // Non-ASCII characters and the trailing space must come through the escaping unchanged.
  EXPECT_EQ(shell::notification_body_text("Grüße – 5 € ", true), "Grüße – 5 € ");
}
