// The debug console without a GPU: the context, its input glue and the console window run
// headless, frames end in draw data that nothing draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <engine/src/ext/imgui/console_window.h>
#include <engine/src/ext/imgui/context.h>
#include <engine/src/ext/imgui/input.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/imgui/focused.h>
#include <zy/ext/imgui/imgui.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/platform/windows/messages.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>

#include "support/log_capture.h"

namespace {
	using namespace spec::win32;

	// The console's first place on a 1920-pixel-wide render area, and where its parts are.
	constexpr float consoleX = 1120, consoleY = 32;
	constexpr int inputX = 1220, inputY = 615;
	constexpr int copyX = 1197, copyY = 66;
	constexpr int closeX = 1908, closeY = 41;

	LPARAM at(int x, int y) { return static_cast<LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF)); }
	LRESULT send(unsigned message, WPARAM wparam = 0, LPARAM lparam = 0) { return ext::imgui::input::handle(0, message, wparam, lparam); }

	// An input line as the completion and history callbacks see it, the cursor at its end.
	struct Line {
		char buffer[256]{};
		ImGuiInputTextCallbackData data;

		Line(const std::string& text, ImGuiInputTextFlags event, ImGuiKey key = ImGuiKey_COUNT) {
			std::memcpy(buffer, text.data(), text.size());
			data.Buf = buffer;
			data.BufSize = sizeof(buffer);
			data.BufTextLen = static_cast<int>(text.size());
			data.CursorPos = data.SelectionStart = data.SelectionEnd = data.BufTextLen;
			data.EventFlag = event;
			data.EventKey = key;
		}
		std::string text() const { return std::string(data.Buf, static_cast<std::size_t>(data.BufTextLen)); }
	};

	class DebugConsole : public ::testing::Test {
	protected:
		ext::imgui::ConsoleWindow console;
		zy::Entity scene;
		std::vector<std::unique_ptr<zy::Entity>> menus;

		void SetUp() override {
			namespace settings = ext::vulkan::settings;
			saved = {settings::width, settings::height, zy::console::history};
			{
				std::lock_guard lock(zy::io::outputMutex());
				savedLog = zy::console::log;
			}
			settings::width = 1920;
			settings::height = 1080;
			zy::console::clear();
			zy::console::history.clear();
			if (!zy::console::commands.contains("clear")) zy::console::initialize();
			scene.initialize();
			zy::scene::scenes.push_back(&scene);
			zy::scene::invalidateGraphs();
			ext::imgui::context::create(console);
		}
		void TearDown() override {
			ext::imgui::context::destroy();
			zy::scene::scenes.clear();
			zy::hooks.removeHooks();
			ext::vulkan::settings::width = saved.width;
			ext::vulkan::settings::height = saved.height;
			zy::console::history = saved.history;
			std::lock_guard lock(zy::io::outputMutex());
			zy::console::log = savedLog;
		}

		// A new menu entity: the console shows while it is in the scene.
		zy::Entity& openMenu() {
			menus.push_back(std::make_unique<zy::Entity>());
			zy::Entity& menu = *menus.back();
			menu.setName("Gui: Menu");
			menu.initialize();
			scene.addChild(menu);
			zy::scene::invalidateGraphs();
			return menu;
		}
		void closeMenu(zy::Entity& menu) {
			scene.removeChild(menu);
			zy::scene::invalidateGraphs();
		}

		void frame() { ext::imgui::context::frame(console); }
		// Pressed and released between two frames, as a quick click is.
		void click(int x, int y) {
			send(WM_MOUSEMOVE, 0, at(x, y));
			frame();
			send(WM_LBUTTONDOWN, MK_LBUTTON, at(x, y));
			send(WM_LBUTTONUP, 0, at(x, y));
			frame();
			frame();
		}
		void key(WPARAM code) {
			send(WM_KEYDOWN, code);
			send(WM_KEYUP, code);
			frame();
			frame();
		}
		// As the window sends a key typed: its press, the text it types (if any), its release; no frame.
		static void typeKey(WPARAM code, wchar_t typed = 0, LPARAM lparam = 0) {
			send(WM_KEYDOWN, code, lparam);
			if (typed) send(WM_CHAR, static_cast<WPARAM>(typed), lparam);
			send(WM_KEYUP, code, lparam);
		}
		static void typeText(const std::string& text) {
			for (char c : text) typeKey(static_cast<WPARAM>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c), static_cast<wchar_t>(c));
		}
		// Frames enough for every waiting key to be seen.
		void settle() {
			for (int i = 0; i < 40; ++i) frame();
		}
		// Enter on the input line: the line it ran.
		std::string enter() {
			const std::size_t before = zy::console::history.size();
			typeKey(0x0D, L'\r');
			settle();
			return zy::console::history.size() > before ? zy::console::history.back() : std::string("(nothing ran)");
		}
		static void setLog(const std::vector<std::string>& lines) {
			zy::console::clear();
			for (const auto& line : lines) zy::console::print(line);
		}
		// What the last frame drew, and where the console window is.
		static int vertices() { return ImGui::GetDrawData()->TotalVtxCount; }
		static ImVec2 topLeft() {
			const ImGuiWindow* window = ImGui::FindWindowByName("Console");
			return window ? window->Pos : ImVec2(-1, -1);
		}

	private:
		struct {
			std::uint32_t width, height;
			zy::stl::vector<std::string> history;
		} saved{};
		std::deque<std::string> savedLog;
	};
}

TEST(DebugConsoleSetUp, WaitsForTheGuiLayer) {
	// No renderer and no "Gui" mode: no context, no frame, no focus taken; every tick asks again.
	for (int tick = 0; tick < 3; ++tick) {
		ext::imgui::tick();
		EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
		EXPECT_FALSE(ext::imgui::focused);
	}
	ext::imgui::terminate();
	EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(DebugConsole, WindowMessagesBecomeGuiInput) {
	ImGuiIO& io = ImGui::GetIO();
	// The key map holds the codes the window sends.
	EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], 0x09);
	EXPECT_EQ(io.KeyMap[ImGuiKey_Enter], 0x0D);
	EXPECT_EQ(io.KeyMap[ImGuiKey_UpArrow], 0x26);
	EXPECT_EQ(io.KeyMap[ImGuiKey_DownArrow], 0x28);
	EXPECT_EQ(io.KeyMap[ImGuiKey_A], 'A');
	EXPECT_GE(io.KeyMap[ImGuiKey_KeyPadEnter], 256) << "a slot of its own past the window's codes";

	struct Case {
		const char* what;
		unsigned message;
		WPARAM wparam;
		LPARAM lparam;
		std::function<bool(const ImGuiIO&)> seen;
	};
	const std::vector<Case> cases = {
		{"key", WM_KEYDOWN, 'A', 0, [](const ImGuiIO& io) { return io.KeysDown['A']; }},
		{"system key", WM_SYSKEYDOWN, 0x26, 0, [](const ImGuiIO& io) { return io.KeysDown[0x26]; }},
		{"ctrl", WM_KEYDOWN, VK_CONTROL, 0, [](const ImGuiIO& io) { return io.KeyCtrl; }},
		{"shift", WM_KEYDOWN, VK_SHIFT, 0, [](const ImGuiIO& io) { return io.KeyShift; }},
		{"alt", WM_SYSKEYDOWN, VK_MENU, 0, [](const ImGuiIO& io) { return io.KeyAlt; }},
		{"keypad enter", WM_KEYDOWN, 0x0D, KF_EXTENDED_BIT, [](const ImGuiIO& io) { return io.KeysDown[io.KeyMap[ImGuiKey_KeyPadEnter]] && !io.KeysDown[0x0D]; }},
		{"text", WM_CHAR, 0xE9, 0, [](const ImGuiIO& io) { return !io.InputQueueCharacters.empty() && io.InputQueueCharacters.back() == 0xE9; }},
		{"pointer", WM_MOUSEMOVE, 0, at(300, 200), [](const ImGuiIO& io) { return io.MousePos.x == 300 && io.MousePos.y == 200; }},
		{"pointer left of the window", WM_MOUSEMOVE, 0, at(-5, 7), [](const ImGuiIO& io) { return io.MousePos.x == -5 && io.MousePos.y == 7; }},
		{"left", WM_LBUTTONDOWN, MK_LBUTTON, 0, [](const ImGuiIO& io) { return io.MouseDown[0]; }},
		{"right", WM_RBUTTONDOWN, MK_RBUTTON, 0, [](const ImGuiIO& io) { return io.MouseDown[1]; }},
		{"middle", WM_MBUTTONDOWN, MK_MBUTTON, 0, [](const ImGuiIO& io) { return io.MouseDown[2]; }},
		{"back", WM_XBUTTONDOWN, static_cast<WPARAM>(XBUTTON1) << 16, 0, [](const ImGuiIO& io) { return io.MouseDown[3]; }},
		{"forward", WM_XBUTTONDOWN, static_cast<WPARAM>(XBUTTON2) << 16, 0, [](const ImGuiIO& io) { return io.MouseDown[4]; }},
		{"wheel", WM_MOUSEWHEEL, static_cast<WPARAM>(2 * WHEEL_DELTA) << 16, 0, [](const ImGuiIO& io) { return io.MouseWheel == 2.0f; }},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(send(c.message, c.wparam, c.lparam), 0) << c.what << ": nothing is consumed";
		ext::imgui::input::beginFrame(io);
		EXPECT_TRUE(c.seen(io)) << c.what;
	}
	io.MouseWheel = 0;
	send(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint16_t>(-WHEEL_DELTA)) << 16);
	EXPECT_EQ(io.MouseWheel, -1.0f) << "down";

	// Losing the focus lets go of everything held.
	send(WM_KILLFOCUS);
	EXPECT_FALSE(io.KeysDown['A'] || io.KeysDown[0x26] || io.KeyCtrl || io.KeyShift || io.KeyAlt);
	for (int button = 0; button < 5; ++button) EXPECT_FALSE(io.MouseDown[button]) << button;

	// A press and release between two frames is down for the next frame only.
	send(WM_KEYDOWN, 'B');
	send(WM_KEYUP, 'B');
	EXPECT_TRUE(io.KeysDown['B']);
	ext::imgui::input::beginFrame(io);
	EXPECT_TRUE(io.KeysDown['B']);
	ext::imgui::input::beginFrame(io);
	EXPECT_FALSE(io.KeysDown['B']);
}

TEST_F(DebugConsole, CompletionOfCommandNames) {
	struct Case {
		std::string typed, completed;
	};
	const std::vector<Case> cases = {
		{"qu", "quit "},
		{"c", "c"},  // clear and callHook
		{"help q", "help quit "},
		{"a,he", "a,help "},
		{"a;sc", "a;scene "},
		{"a\tjs", "a\tjson "},
	};
	for (const auto& c : cases) {
		Line line(c.typed, ImGuiInputTextFlags_CallbackCompletion);
		line.data.UserData = &console;
		EXPECT_EQ(ext::imgui::ConsoleWindow::TextEditCallbackStub(&line.data), 0);
		EXPECT_EQ(line.text(), c.completed) << c.typed;
	}

	// No match is no failure: the console's list says so, and nothing is logged.
	test::LogCapture log;
	Line unknown("help xyz", ImGuiInputTextFlags_CallbackCompletion);
	console.TextEditCallback(&unknown.data);
	EXPECT_EQ(unknown.text(), "help xyz") << "the typed text stays";
	EXPECT_EQ(log.lines(), std::vector<std::string>{});
	std::lock_guard lock(zy::io::outputMutex());
	ASSERT_FALSE(zy::console::log.empty());
	EXPECT_EQ(zy::console::log.back(), "No match for `xyz`");
	EXPECT_EQ(ext::imgui::lineKind(zy::console::log.back()), ext::imgui::LineKind::plain);
}

TEST_F(DebugConsole, HistoryBrowsing) {
	const auto up = [&](const std::string& typed) {
		Line line(typed, ImGuiInputTextFlags_CallbackHistory, ImGuiKey_UpArrow);
		console.TextEditCallback(&line.data);
		return line.text();
	};
	const auto down = [&](const std::string& typed) {
		Line line(typed, ImGuiInputTextFlags_CallbackHistory, ImGuiKey_DownArrow);
		console.TextEditCallback(&line.data);
		return line.text();
	};

	// Before any line was run: Up does nothing, Down empties the line.
	EXPECT_EQ(up("typed"), "typed");
	EXPECT_EQ(console.historyPosition, 0);
	EXPECT_EQ(down("typed"), "");
	EXPECT_EQ(console.historyPosition, -1);
	// An empty history: Up changes nothing (no entry -1 to show).
	EXPECT_EQ(up("typed"), "typed");
	EXPECT_EQ(console.historyPosition, -1);

	zy::console::history = {"help", "clear"};
	console.historyPosition = -1;
	EXPECT_EQ(up(""), "clear");
	EXPECT_EQ(up("clear"), "help");
	EXPECT_EQ(up("help"), "help");
	EXPECT_EQ(down("help"), "clear");
	EXPECT_EQ(down("clear"), "");
	EXPECT_EQ(console.historyPosition, -1);
	EXPECT_EQ(down("typed"), "typed") << "not browsing: Down does nothing";
}

TEST_F(DebugConsole, LineColours) {
	using ext::imgui::LineKind;
	struct Case {
		const char* line;
		LineKind kind;
	};
	for (const auto& c : std::vector<Case>{{"[ERROR] [a:b@1]: bad", LineKind::error}, {"> help", LineKind::command}, {"< reply", LineKind::plain},
			 {"[WARNING] x", LineKind::plain}, {" [ERROR] indented", LineKind::plain}, {">help", LineKind::plain}, {"", LineKind::plain}})
		EXPECT_EQ(ext::imgui::lineKind(c.line), c.kind) << c.line;
	const ImVec4 error = ext::imgui::lineColor(LineKind::error), command = ext::imgui::lineColor(LineKind::command);
	EXPECT_TRUE(error.x == 1.0f && error.y == 0.4f && error.z == 0.4f && error.w == 1.0f);
	EXPECT_TRUE(command.x == 1.0f && command.y == 0.8f && command.z == 0.6f && command.w == 1.0f);
	const ImVec4 plain = ext::imgui::lineColor(LineKind::plain), text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
	EXPECT_TRUE(plain.x == text.x && plain.y == text.y && plain.z == text.z && plain.w == text.w);
}

TEST_F(DebugConsole, FilterKeepsUpWithTheLog) {
	// The library's filter: the first term a line matches decides, so these lines match one term each.
	setLog({"incl one", "excl only", "other", "[ERROR] incl two"});
	ext::imgui::LogView view;
	ImGuiTextFilter filter("incl,-excl");
	const auto shown = [&] {
		std::vector<std::string> lines;
		for (std::size_t i = 0; i < view.shown(); ++i) lines.push_back(view.line(i));
		return lines;
	};
	view.refresh();
	view.filter(filter, true);
	EXPECT_EQ(shown(), (std::vector<std::string>{"incl one", "[ERROR] incl two"}));

	zy::console::print("incl three");
	view.refresh();
	view.filter(filter, false);
	EXPECT_EQ(shown(), (std::vector<std::string>{"incl one", "[ERROR] incl two", "incl three"}));

	std::strcpy(filter.InputBuf, "error");
	filter.Build();
	view.filter(filter, true);
	EXPECT_EQ(shown(), (std::vector<std::string>{"[ERROR] incl two"})) << "case does not matter";

	filter.Clear();
	view.filter(filter, true);
	EXPECT_EQ(shown().size(), 5u) << "no filter: every line";

	// Emptied and refilled to the same length, the list is read anew.
	setLog({"a", "b", "c", "d", "e"});
	view.refresh();
	view.filter(filter, false);
	EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Past its bound the console drops its oldest lines: the window's copy drops them too, filtered
// or not, and a note over the lines says how many went.
TEST_F(DebugConsole, DroppedLinesLeaveTheViewUnderANote) {
	const std::uint64_t bound = zy::io::logLines;
	zy::io::logLines = 3;
	setLog({"a1", "b2", "a3"});
	ext::imgui::LogView view;
	ImGuiTextFilter filter;
	const auto shown = [&](bool changed) {
		view.refresh();
		view.filter(filter, changed);
		std::vector<std::string> lines;
		for (std::size_t i = 0; i < view.shown(); ++i) lines.push_back(view.line(i));
		return lines;
	};
	EXPECT_EQ(shown(false), (std::vector<std::string>{"a1", "b2", "a3"}));
	zy::console::print("a4");
	zy::console::print("b5");
	EXPECT_EQ(shown(false), (std::vector<std::string>{"(2 older lines dropped)", "a3", "a4", "b5"}));

	std::strcpy(filter.InputBuf, "a");
	filter.Build();
	EXPECT_EQ(shown(true), (std::vector<std::string>{"(2 older lines dropped)", "a3", "a4"}));
	for (const char* line : {"a6", "b7", "a8"}) zy::console::print(line);
	EXPECT_EQ(shown(false), (std::vector<std::string>{"(5 older lines dropped)", "a6", "a8"}));
	// More dropped between two frames than the window ever saw.
	for (int i = 9; i < 20; ++i) zy::console::print((i % 2 ? "a" : "b") + std::to_string(i));
	EXPECT_EQ(shown(false), (std::vector<std::string>{"(16 older lines dropped)", "a17", "a19"}));
	filter.Clear();
	EXPECT_EQ(shown(true), (std::vector<std::string>{"(16 older lines dropped)", "a17", "b18", "a19"}));
	openMenu();
	frame();
	EXPECT_GT(vertices(), 0);

	zy::console::clear();
	zy::console::print("fresh");
	EXPECT_EQ(shown(false), (std::vector<std::string>{"fresh"})) << "emptied, nothing was dropped since";
	zy::io::logLines = bound;
}

TEST_F(DebugConsole, ShownWhileTheMenuExistsFirstAtTheRightEdge) {
	EXPECT_EQ(console.position[0], 1120u);
	EXPECT_EQ(console.position[1], 32u);
	frame();
	EXPECT_EQ(vertices(), 0) << "no menu: the frame is empty";

	zy::Entity& menu = openMenu();
	frame();
	ASSERT_GT(vertices(), 0);
	EXPECT_EQ(topLeft().x, consoleX);
	EXPECT_EQ(topLeft().y, consoleY);

	closeMenu(menu);
	frame();
	EXPECT_EQ(vertices(), 0);

	// Closed by hand, it closes the menu, and comes back with the next menu.
	zy::Entity& again = openMenu();
	frame();
	ASSERT_GT(vertices(), 0);
	click(closeX, closeY);
	frame();
	EXPECT_EQ(vertices(), 0);
	EXPECT_EQ(ext::imgui::context::menu(), nullptr);
	EXPECT_TRUE(again.isMarked());
	closeMenu(again);
	frame();
	openMenu();
	frame();
	EXPECT_GT(vertices(), 0);
	EXPECT_EQ(topLeft().x, consoleX) << "size and place are applied on first use only, and it was not moved";
}

TEST_F(DebugConsole, EnterRunsTheLineEvenWhenEmpty) {
	openMenu();
	frame();
	click(inputX, inputY);
	EXPECT_TRUE(ext::imgui::focused) << "typing goes to the GUI, not the game";
	key(0x0D);
	ASSERT_EQ(zy::console::history.size(), 1u);
	EXPECT_EQ(zy::console::history.back(), "");
	EXPECT_EQ(console.historyPosition, -1);
	std::lock_guard lock(zy::io::outputMutex());
	EXPECT_NE(std::find(zy::console::log.begin(), zy::console::log.end(), "> "), zy::console::log.end());
}

TEST_F(DebugConsole, CopyTakesTheFilteredLines) {
	setLog({"incl one", "excl only", "other", "incl two"});
	std::strcpy(console.filter.InputBuf, "incl,-excl");
	console.filter.Build();
	openMenu();
	frame();
	click(copyX, copyY);
	EXPECT_STREQ(ImGui::GetClipboardText(), "incl one\nincl two\n");
}

TEST_F(DebugConsole, OddLinesAreDrawn) {
	// Bytes that are no UTF-8, and one line of a megabyte.
	setLog({"bad \xff\xfe bytes \xc3", "cut \xe2\x82", std::string(1 << 20, 'x'), "after"});
	openMenu();
	for (int i = 0; i < 3; ++i) frame();
	EXPECT_GT(vertices(), 0);
	std::strcpy(console.filter.InputBuf, "x");
	console.filter.Build();
	frame();
	EXPECT_GT(vertices(), 0);
}

TEST_F(DebugConsole, TheInputLineHasTheKeyboardWhenTheConsoleOpens) {
	// No click: what is typed after the menu opens goes to the line, each time it opens.
	for (int opening = 0; opening < 2; ++opening) {
		zy::Entity& menu = openMenu();
		frame();
		typeText("help");
		EXPECT_EQ(enter(), "help") << opening;
		EXPECT_TRUE(ext::imgui::focused) << opening << ": the GUI has the keys";
		closeMenu(menu);
		settle();
		EXPECT_FALSE(ext::imgui::focused) << opening << ": the game has the keys again";
	}
}

TEST_F(DebugConsole, KeysFasterThanTheFramesAreEachSeenInOrder) {
	struct Case {
		const char* what;
		std::function<void()> keys;  // all between two frames
		std::string ran;
	};
	const auto left = [] { typeKey(0x25, 0, KF_EXTENDED_BIT); };
	const std::vector<Case> cases = {
		{"three BackSpaces", [] { typeText("abcdef"); for (int i = 0; i < 3; ++i) typeKey(0x08, L'\b'); }, "abc"},
		{"two Left arrows", [&] { typeText("abc"); left(); left(); typeText("x"); }, "axbc"},
		{"text after an edit", [] { typeText("ab"); typeKey(0x08, L'\b'); typeText("c"); typeKey(0x24, 0, KF_EXTENDED_BIT); typeText("d"); }, "dac"},
		{"a selection with Shift", [&] { typeText("abc"); send(WM_KEYDOWN, VK_SHIFT); left(); left(); send(WM_KEYUP, VK_SHIFT); typeText("x"); }, "ax"},
		{"a shortcut with Ctrl", [] { typeText("abc"); send(WM_KEYDOWN, VK_CONTROL); typeKey('A', 1); send(WM_KEYUP, VK_CONTROL); typeText("z"); }, "z"},
	};
	openMenu();
	settle();
	click(inputX, inputY);
	for (const auto& c : cases) {
		c.keys();
		settle();
		EXPECT_EQ(enter(), c.ran) << c.what;
	}
}

// Enter gives the line up and takes it back for the next command: keys typed right after it, in
// the same frame or any frame after, are each taken, and make the next line whole.
TEST_F(DebugConsole, KeysTypedRightAfterEnterMakeTheNextLine) {
	openMenu();
	settle();
	for (int between = 0; between < 4; ++between) {
		zy::console::history.clear();
		typeText("help");
		typeKey(0x0D, L'\r');
		for (int i = 0; i < between; ++i) frame();
		typeText("help clearx");
		typeKey(0x08, L'\b');
		typeKey(0x0D, L'\r');
		typeText("scene");
		settle();
		EXPECT_EQ(zy::console::history, (zy::stl::vector<std::string>{"help", "help clear"})) << between << " frames between";
		EXPECT_EQ(enter(), "scene") << between << " frames between";
	}
}

// Escape while the game has the keys is the game's: on its next tick it opens the menu, whose
// console then takes the keyboard. What is typed right after Escape, before the console is drawn,
// waits for the input line and reaches it whole and in order; the Escape never reaches the GUI, which
// would close the menu with it. The frames a case counts are GUI frames before the menu opens.
TEST_F(DebugConsole, KeysTypedRightAfterEscapeReachTheConsoleItOpens) {
	struct Case {
		const char* what;
		int framesAfterEscape, framesAfterTyping;
	};
	const std::vector<Case> cases = {
		{"typed with the Escape, the menu opened before a frame", 0, 0},
		{"typed with the Escape, the menu opened a frame later", 0, 1},
		{"typed in the frame after the Escape", 1, 0},
	};
	for (const auto& c : cases) {
		zy::console::history.clear();
		typeKey(0x1B, 0x1B);
		for (int i = 0; i < c.framesAfterEscape; ++i) frame();
		typeText("help ");
		typeText("helpx");
		typeKey(0x08, L'\b');
		typeKey(0x0D, L'\r');
		typeText("scene");
		for (int i = 0; i < c.framesAfterTyping; ++i) frame();
		zy::Entity& menu = openMenu();
		settle();
		EXPECT_EQ(ext::imgui::context::menu(), &menu) << c.what << ": the Escape did not close the menu it opened";
		EXPECT_EQ(zy::console::history, (zy::stl::vector<std::string>{"help help"})) << c.what;
		EXPECT_EQ(enter(), "scene") << c.what;
		closeMenu(menu);
		settle();
	}

	// An Escape that opens no menu leaves what was typed after it to no line: the next menu's
	// line starts empty.
	typeKey(0x1B, 0x1B);
	typeText("xyz");
	settle();
	openMenu();
	settle();
	typeText("help");
	EXPECT_EQ(enter(), "help");
}

// The window lies inside the render area whole, its input line at its foot in view: at a small
// size from the start, and after the area shrinks. It never grows with the area.
TEST_F(DebugConsole, TheWindowFitsTheRenderAreaAtAnySize) {
	struct Case {
		ImVec2 position, size, area, fittedPosition, fittedSize;
	};
	const std::vector<Case> cases = {
		{{1120, 32}, {800, 600}, {1920, 1080}, {1120, 32}, {800, 600}},
		{{0, 32}, {800, 600}, {640, 360}, {0, 0}, {640, 360}},
		{{480, 32}, {800, 600}, {640, 360}, {0, 0}, {640, 360}},
		{{0, 32}, {800, 600}, {160, 90}, {0, 0}, {160, 90}},
		{{100, 50}, {300, 200}, {640, 360}, {100, 50}, {300, 200}},
		{{500, 300}, {300, 200}, {640, 360}, {340, 160}, {300, 200}},
		{{-20, -5}, {300, 200}, {640, 360}, {0, 0}, {300, 200}},
		{{500, 300}, {300, 200}, {0, 0}, {500, 300}, {300, 200}},
	};
	for (const auto& c : cases) {
		const auto fit = ext::imgui::fitted({c.position, c.size}, c.area);
		EXPECT_TRUE(fit.position.x == c.fittedPosition.x && fit.position.y == c.fittedPosition.y && fit.size.x == c.fittedSize.x && fit.size.y == c.fittedSize.y)
			<< c.position.x << "," << c.position.y << " " << c.size.x << "x" << c.size.y << " in " << c.area.x << "x" << c.area.y << ": " << fit.position.x << ","
			<< fit.position.y << " " << fit.size.x << "x" << fit.size.y;
	}

	const auto inside = [] {
		const ImGuiWindow* window = ImGui::FindWindowByName("Console");
		const ImVec2 area = ImGui::GetIO().DisplaySize;
		return window && window->Pos.x >= 0 && window->Pos.y >= 0 && window->Pos.x + window->Size.x <= area.x && window->Pos.y + window->Size.y <= area.y;
	};
	namespace settings = ext::vulkan::settings;
	settings::width = 640;
	settings::height = 360;
	zy::Entity& menu = openMenu();
	settle();
	EXPECT_TRUE(inside());
	// The input line at the window's foot takes a click (one on the list would take the keyboard from it).
	click(100, 342);
	typeText("help");
	EXPECT_EQ(enter(), "help");

	settings::width = 1280;
	settings::height = 720;
	settle();
	EXPECT_TRUE(inside());
	EXPECT_EQ(ImGui::FindWindowByName("Console")->Size.x, 640.0f) << "not grown with the area";
	settings::width = 320;
	settings::height = 180;
	settle();
	EXPECT_TRUE(inside());
	closeMenu(menu);
	settle();
}

// A name completed with Tab runs, with the blank completion leaves after it, as the name typed out.
TEST_F(DebugConsole, ACompletedNameRuns) {
	openMenu();
	settle();
	typeText("he");
	typeKey(0x09, L'\t');
	settle();
	ASSERT_EQ(enter(), "help ");
	std::lock_guard lock(zy::io::outputMutex());
	EXPECT_NE(std::find(zy::console::log.begin(), zy::console::log.end(), "< List of commands:"), zy::console::log.end());
}

TEST_F(DebugConsole, EscapeWhileTheGuiHasTheKeyboardClosesTheMenu) {
	zy::Entity& menu = openMenu();
	settle();
	ASSERT_TRUE(ext::imgui::focused);
	key(0x1B);
	EXPECT_EQ(ext::imgui::context::menu(), nullptr);
	EXPECT_TRUE(menu.isMarked());
	settle();
	EXPECT_FALSE(ext::imgui::focused);

	// With the keyboard left to the game (a click beside the console), the game's Escape closes it.
	zy::Entity& other = openMenu();
	settle();
	click(100, 100);
	settle();
	ASSERT_FALSE(ext::imgui::focused);
	key(0x1B);
	settle();
	EXPECT_EQ(ext::imgui::context::menu(), &other);
	EXPECT_FALSE(other.isMarked());
}

// The list follows the newest line while it is scrolled to the bottom: a reply of many lines is
// in view to its last line, and so are lines logged later; scrolled up, it stays put.
TEST_F(DebugConsole, TheListFollowsTheNewestLineAtTheBottom) {
	const auto list = [] {
		for (ImGuiWindow* window : GImGui->Windows)
			if (std::string_view(window->Name).starts_with("Console/ScrollingRegion")) return window;
		return static_cast<ImGuiWindow*>(nullptr);
	};
	std::vector<std::string> lines;
	for (int i = 0; i < 100; ++i) lines.push_back("line " + std::to_string(i));
	setLog(lines);
	openMenu();
	settle();
	ASSERT_NE(list(), nullptr);
	ASSERT_GT(list()->ScrollMax.y, 0.0f) << "more lines than the window holds";
	EXPECT_EQ(list()->Scroll.y, list()->ScrollMax.y);

	typeText("help");
	ASSERT_EQ(enter(), "help");
	const float bottom = list()->ScrollMax.y;
	EXPECT_EQ(list()->Scroll.y, bottom) << "the reply's last line is in view";
	const float line = ImGui::GetTextLineHeight() + 1;  // the list's lines are one spacing apart
	EXPECT_GE(bottom, (100 + zy::console::commands.size() + 2) * line - list()->InnerRect.GetHeight() - 1) << "every line counts in the height";

	ZY_LOG_INFO("logged later");
	settle();
	EXPECT_GT(list()->ScrollMax.y, bottom);
	EXPECT_EQ(list()->Scroll.y, list()->ScrollMax.y);

	ImGui::SetScrollY(list(), 0);
	settle();
	ZY_LOG_INFO("logged while scrolled up");
	settle();
	EXPECT_EQ(list()->Scroll.y, 0.0f);
}
