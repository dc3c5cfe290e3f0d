#pragma once
// The host program from the outside: started in a temporary folder whose data/ is its data root,
// its output in a file, its window found, looked at and driven through the X server, as a user
// would. Skipped without an X display.
//
//     class MyClientTest : public test::ClientProcess {};
//     TEST_F(MyClientTest, Draws) { root.put("data/config.json", ...); start(); auto window = findWindow(true); ... }

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <zy/utils/image/image.h>

#include "support/temporary_folder.h"

namespace test {
	class ClientProcess : public ::testing::Test {
	protected:
		// Opens the observer's connection and makes data/logs.
		void SetUp() override;
		// Kills a client still running.
		void TearDown() override;

		// Copies folders of the repository's sample data root (such as "shaders" and "textures")
		// into the fixture's data root.
		void copySampleFolders(std::initializer_list<const char*> folders);
		// The scene "Lit" (a blue clear colour and the sample's sky box) and its director, whose
		// script prints `said` at frame `frame`; an empty main script.
		void putLitScene(int frame, const std::string& said);

		// Starts the client in the root folder, with extra arguments and environment variables (an
		// empty value removes the variable); its standard output and error go to stdout.txt there.
		void start(std::vector<std::string> arguments = {}, const std::vector<std::pair<std::string, std::string>>& environment = {});

		// What the client printed so far, and its output log.
		std::string output() const;
		std::string outputLog() const;
		// Whether the client printed the text before it ended or time ran out.
		bool printed(const std::string& text);
		// How often the part occurs in the text (in what the client printed, say), overlaps counted.
		static std::size_t count(const std::string& text, const std::string& part);

		std::set<::Window> clientWindows(bool viewable);
		// The started client's window; nullopt when it did not appear in time.
		std::optional<::Window> findWindow(bool viewable);
		// A picture of the window once `ready` holds for it (and it is `size`, when given), or the
		// last one taken when time runs out or the client ends. Kept as $ZY_KEEP_SCREENSHOT when set.
		zy::Image shot(::Window window, const std::function<bool(const zy::Image&)>& ready, std::optional<zy::Image::vec2_t> size = std::nullopt);
		// The colour at a pixel; -1s outside the picture.
		static std::array<int, 3> rgbAt(const zy::Image& image, std::uint32_t x, std::uint32_t y);

		void pointAt(::Window window, int x, int y);
		void click(::Window window, int x, int y);
		// Held long enough for frames that read held keys to see it.
		void press(KeySym symbol, std::chrono::milliseconds hold = std::chrono::milliseconds(0));
		void type(const std::string& text);
		// Only a viewable window takes the focus (else the server answers with an error).
		void focus(::Window window);

		// Asks the window to close, as a window manager does.
		void sendClose(::Window window);
		bool exited();
		// The exit status, 128 + the signal for a client killed by one, or -1 when it did not end in time.
		int waitForExit();
		// Closes the window and expects exit status 0 and "Natural termination!".
		void close(::Window window);
		// As close, with no crash file, and the output log saying the run ended as it should.
		void closeAndExpectNaturalEnd(::Window window);

		zy::test::TemporaryFolder root;
		// The user the client runs as (with the group of the same number), when set: a test run by the superuser, whom the system's
		// permission checks let through, starts it as an ordinary user.
		std::optional<uid_t> user;
		Display* observer = nullptr;
		pid_t pid = -1;
		std::optional<int> status;
		// Windows of the class that were there before the client started (a previous client's
		// may linger while the server tears it down).
		std::set<::Window> earlier;
		// Generous: the sanitizer build starts slowly and the server is shared.
		std::chrono::seconds patience{90};
	};
}
