// How a run that cannot go on ends, seen from outside: another program killing the client's X
// connection, a fatal Vulkan result, Ctrl+C and SIGTERM, each while the deferred view draws
// with its worker and loader threads about. The process ends by itself (no signal, no sanitizer
// report) with a status that says how, after one FATAL line naming the cause, which the output
// log holds too.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include <X11/Xlib.h>

#include "support/client_process.h"

namespace {
	class X11WayOut : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			putLitScene(10, "Ten frames");
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"threads": {"workers": 2, "loaders": 2}, "ext": {"vulkan": {"validation": {"enabled": true}}}}})");
		}

		// Starts the client and waits until its scene has ticked ten frames.
		void startAndRun(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
			std::filesystem::remove(root.file("data/logs/crash.txt"));
			start({}, environment);
			window = findWindow(true);
			ASSERT_TRUE(window) << output();
			ASSERT_TRUE(printed("Ten frames")) << output();
		}

		// The client ended by itself with `code` after one FATAL line naming `cause`.
		void expectWayOut(int code, const std::string& cause) {
			ASSERT_NE(waitForExit(), -1) << "still running\n" << output();
			const auto text = output();
			ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << text;
			EXPECT_EQ(WEXITSTATUS(*status), code) << text;
			const auto fatal = text.find("[FATAL] ");
			ASSERT_NE(fatal, std::string::npos) << text;
			EXPECT_EQ(text.find("[FATAL] ", fatal + 1), std::string::npos) << "one FATAL line\n" << text;
			const auto line = text.substr(fatal, text.find('\n', fatal) - fatal);
			EXPECT_NE(line.find("]: " + cause), std::string::npos) << line;
			EXPECT_NE(outputLog().find(line + "\n"), std::string::npos) << outputLog();
			for (const char* never : {"Sanitizer", "Segfault detected", "Abort detected", "[Validation Layer]"})
				EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
		}

		std::string crashLog() const { return zy::test::TemporaryFolder::get(root.file("data/logs/crash.txt")); }

		std::optional<::Window> window;
	};
}

TEST_F(X11WayOut, AnotherProgramKillingTheXConnectionEndsTheRun) {
	startAndRun();
	if (HasFatalFailure()) return;
	XKillClient(observer, *window);
	XSync(observer, False);
	expectWayOut(1, "The connection to the X server \"");
	EXPECT_NE(crashLog().find("[FATAL] "), std::string::npos) << "a crash leaves crash.txt";
}

TEST_F(X11WayOut, AFatalVulkanResultEndsTheRun) {
	const std::string fault = root.file("fault");
	const char* sanitizer = std::getenv("ASAN_OPTIONS");
	// The preloaded library comes before the sanitizer's runtime, which would refuse to start.
	startAndRun({{"LD_PRELOAD", ZY_VULKAN_FAULT_PATH}, {"ZY_TEST_VULKAN_FAULT", fault},
		{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}});
	if (HasFatalFailure()) return;
	root.put("fault", "");
	expectWayOut(1, "The renderer cannot go on: ERROR_OUT_OF_DEVICE_MEMORY");
	EXPECT_NE(output().find("[ERROR] "), std::string::npos) << "the failed call is named where it was made";
	EXPECT_NE(crashLog().find("[FATAL] "), std::string::npos) << "a crash leaves crash.txt";
}

TEST_F(X11WayOut, CtrlCAndSigtermEndTheRunWithTheirOwnStatus) {
	const struct {
		int signal;
		int status;
		const char* name;
	} cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		startAndRun();
		if (HasFatalFailure()) return;
		::kill(pid, c.signal);
		expectWayOut(c.status, std::string("Stopped by ") + c.name);
		EXPECT_FALSE(std::filesystem::exists(root.file("data/logs/crash.txt"))) << "a stop asked for is no crash";
	}
}
