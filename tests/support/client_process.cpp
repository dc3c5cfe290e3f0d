/*
 * Runs the client as a child process and plays its user over an X connection of the test's own. A
 * test fills the data root, calls start, waits for a window, then looks at it or sends it input.
 * The waiting loops poll, and ask exited each time round so that a client that ended cuts the wait
 * short of the full patience. A run's state lies in pid, status and earlier: start sets them,
 * exited trades pid for status once the child is reaped, and TearDown kills a child that still has
 * a pid.
 */
#include "support/client_process.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>

#include "support/screenshot.h"

using namespace std::chrono_literals;

void test::ClientProcess::SetUp() {
	if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
	for (int attempt = 0; attempt < 100 && !observer; ++attempt) {
		observer = XOpenDisplay(nullptr);
		if (!observer) std::this_thread::sleep_for(20ms);
	}
	ASSERT_NE(observer, nullptr);
	std::filesystem::create_directories(root.file("data/logs"));
}

void test::ClientProcess::TearDown() {
	// The check matters: pid is -1 before a start and after exited has reaped the child, and kill
	// with -1 would signal every process this user may signal.
	if (pid > 0) {
		::kill(pid, SIGKILL);
		::waitpid(pid, nullptr, 0);
	}
	if (observer) XCloseDisplay(observer);
}

void test::ClientProcess::copySampleFolders(std::initializer_list<const char*> folders) {
	const std::filesystem::path data = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
	// No overwrite option is given, so a file already at the target makes the copy throw: copy
	// sample folders once, before putting files of the same names.
	for (const char* folder : folders) std::filesystem::copy(data / folder, root.file(std::string("data/") + folder), std::filesystem::copy_options::recursive);
}

void test::ClientProcess::putLitScene(int frame, const std::string& said) {
	copySampleFolders({"shaders", "textures"});
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::create_directories(root.file("data/scenes/lit"));
	root.put("data/scenes/lit/scene.json", R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "assets": ["director.json"],
		"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
	root.put("data/scenes/lit/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
	// The text goes into a Lua string as it stands, so it must hold no quote, backslash or line
	// break. With frame 3 and "ready" the line reads: if frames == 3 then io.print("ready") end.
	root.put("data/scripts/director.lua", "local frames = 0\nent:bind(\"tick\", function()\n\tframes = frames + 1\n\tif frames == " + std::to_string(frame) +
		" then io.print(\"" + said + "\") end\nend)\n");
	root.put("data/scripts/main.lua", "");
}

void test::ClientProcess::start(std::vector<std::string> arguments, const std::vector<std::pair<std::string, std::string>>& environment) {
	arguments.insert(arguments.begin(), ZY_CLIENT_PATH);
	std::vector<char*> argv;
	// The pointers lead into the strings of arguments, so they are taken only after the insertion
	// above, which may move those strings.
	for (auto& argument : arguments) argv.push_back(argument.data());
	argv.push_back(nullptr);
	const std::string output = root.file("stdout.txt");
	status.reset();
	// Taken before the fork, so that no window of the new client can be among those findWindow
	// passes over.
	earlier = clientWindows(false);
	pid = ::fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// _exit leaves at once, without running the exit handlers or flushing the buffers the
		// child inherited from the test program.
		if (fd < 0 || ::chdir(root.path().c_str()) != 0) ::_exit(127);
		for (const auto& [name, value] : environment) {
			if (value.empty()) ::unsetenv(name.c_str());
			else ::setenv(name.c_str(), value.c_str(), 1);
		}
		::dup2(fd, STDOUT_FILENO);
		::dup2(fd, STDERR_FILENO);
		// The user is changed last, since an ordinary user may no longer change groups; the output
		// file is already open by then.
		if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
		::execv(argv[0], argv.data());
		::_exit(127);
	}
}

std::string test::ClientProcess::output() const { return zy::test::TemporaryFolder::get(root.file("stdout.txt")); }

std::string test::ClientProcess::outputLog() const { return zy::test::TemporaryFolder::get(root.file("data/logs/output.txt")); }

std::size_t test::ClientProcess::count(const std::string& text, const std::string& part) {
	std::size_t found = 0;
	// Steps on by one character, not by the part's length: "aa" is found in "aaa" at 0 and at 1,
	// which makes 2.
	for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
	return found;
}

bool test::ClientProcess::printed(const std::string& text) {
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (output().find(text) == std::string::npos) {
		// Reads once more, because the text may have been written between the loop's read and the
		// client's end.
		if (exited() || std::chrono::steady_clock::now() > deadline) return output().find(text) != std::string::npos;
		std::this_thread::sleep_for(50ms);
	}
	return true;
}

std::set<::Window> test::ClientProcess::clientWindows(bool viewable) { return test::clientWindows(observer, viewable); }

std::optional<::Window> test::ClientProcess::findWindow(bool viewable) {
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (std::chrono::steady_clock::now() < deadline) {
		if (exited()) return std::nullopt;
		for (auto window : clientWindows(viewable))
			if (!earlier.contains(window)) return window;
		std::this_thread::sleep_for(50ms);
	}
	return std::nullopt;
}

zy::Image test::ClientProcess::shot(::Window window, const std::function<bool(const zy::Image&)>& ready, std::optional<zy::Image::vec2_t> size) {
	zy::Image image;
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (std::chrono::steady_clock::now() < deadline && !exited()) {
		std::this_thread::sleep_for(100ms);
		image = test::capture(observer, window);
		// Keeps empty pictures and those of another size from ready; the last one taken is still
		// returned when time runs out, so callers must check what they get.
		if (image.getPixels().empty() || (size && image.getDimensions() != *size)) continue;
		if (ready(image)) break;
	}
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(keep);
	return image;
}

std::array<int, 3> test::ClientProcess::rgbAt(const zy::Image& image, std::uint32_t x, std::uint32_t y) {
	const auto& pixels = image.getPixels();
	// An x past the width would land in the next row, so it is checked by itself; a y too large
	// shows in the buffer's size below. With width 4 and 4 channels, pixel (1, 2) starts at (2 * 4
	// + 1) * 4 = 36.
	if (x >= image.getDimensions().x) return {-1, -1, -1};
	const std::size_t at = (std::size_t{y} * image.getDimensions().x + x) * image.getChannels();
	if (image.getChannels() < 3 || pixels.size() < at + 3) return {-1, -1, -1};
	return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

void test::ClientProcess::pointAt(::Window window, int x, int y) {
	int left = 0, top = 0;
	::Window child;
	// XTest moves the pointer in screen coordinates: for a window whose corner is at (100, 50),
	// the point (10, 20) becomes (110, 70).
	XTranslateCoordinates(observer, window, DefaultRootWindow(observer), 0, 0, &left, &top, &child);
	XTestFakeMotionEvent(observer, DefaultScreen(observer), left + x, top + y, CurrentTime);
	XSync(observer, False);
}

void test::ClientProcess::click(::Window window, int x, int y) {
	pointAt(window, x, y);
	XTestFakeButtonEvent(observer, 1, True, CurrentTime);
	XTestFakeButtonEvent(observer, 1, False, CurrentTime);
	XSync(observer, False);
}

void test::ClientProcess::press(KeySym symbol, std::chrono::milliseconds hold) {
	const KeyCode code = XKeysymToKeycode(observer, symbol);
	XTestFakeKeyEvent(observer, code, True, CurrentTime);
	// Sends the press out before the sleep; left in Xlib's buffer, it could reach the server
	// together with the release.
	XSync(observer, False);
	if (hold.count()) std::this_thread::sleep_for(hold);
	XTestFakeKeyEvent(observer, code, False, CurrentTime);
	XSync(observer, False);
}

void test::ClientProcess::type(const std::string& text) {
	// Printable ASCII characters have their own codes as key symbols. No Shift is held, so a
	// capital arrives as its small letter.
	for (char c : text) press(static_cast<KeySym>(c));
}

void test::ClientProcess::focus(::Window window) {
	const auto deadline = std::chrono::steady_clock::now() + patience;
	XWindowAttributes attributes{};
	while (std::chrono::steady_clock::now() < deadline && !exited()) {
		if (XGetWindowAttributes(observer, window, &attributes) && attributes.map_state == IsViewable) {
			XSetInputFocus(observer, window, RevertToParent, CurrentTime);
			XSync(observer, False);
			return;
		}
		std::this_thread::sleep_for(50ms);
	}
}

namespace {
	// A window that went with its run (the client crashed or ended by itself) answers BadWindow,
	// which Xlib's default handler turns into the end of the whole test program.
	int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
}

void test::ClientProcess::sendClose(::Window window) {
	// Errors of earlier requests are answered here, under the usual handler; the second sync
	// brings in this request's errors while they are still ignored.
	XSync(observer, False);
	const auto previous = XSetErrorHandler(ignoreXErrors);
	XEvent event{};
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = XInternAtom(observer, "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = static_cast<long>(XInternAtom(observer, "WM_DELETE_WINDOW", False));
	XSendEvent(observer, window, False, NoEventMask, &event);
	XSync(observer, False);
	XSetErrorHandler(previous);
}

bool test::ClientProcess::exited() {
	if (status) return true;
	int raw = 0;
	// A child's status can be collected only once, so it is kept in status for later calls.
	if (pid > 0 && ::waitpid(pid, &raw, WNOHANG) == pid) {
		status = raw;
		pid = -1;
	}
	return status.has_value();
}

int test::ClientProcess::waitForExit() {
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (!exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
	if (!status) return -1;
	// A client ended by signal 11 gives 139.
	return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

void test::ClientProcess::close(::Window window) {
	sendClose(window);
	ASSERT_EQ(waitForExit(), 0) << output();
	EXPECT_NE(output().find("Natural termination!"), std::string::npos) << output();
}

void test::ClientProcess::closeAndExpectNaturalEnd(::Window window) {
	close(window);
	// A failed ASSERT in close returns from close alone, so the failure is asked for here.
	if (HasFatalFailure()) return;
	EXPECT_EQ(output().find("Termination via std::atexit()!"), std::string::npos);
	EXPECT_FALSE(std::filesystem::exists(root.file("data/logs/crash.txt"))) << "a clean exit is no crash";
	const auto log = outputLog();
	EXPECT_NE(log.find("Terminated after "), std::string::npos) << log;
	// The run's frames are counted whether or not their statistics are printed.
	EXPECT_EQ(log.find("| Total Frames: 0 |"), std::string::npos) << log;
}
