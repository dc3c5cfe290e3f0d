#pragma once

#include <cstdlib>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include "support/temporary_folder.h"

namespace test {
	// Kibibytes of memory a process holds (VmRSS: pages it has touched, not what it has reserved),
	// 0 when it cannot be read.
	inline long residentKiB(pid_t pid = ::getpid()) {
		const std::string status = zy::test::TemporaryFolder::get("/proc/" + std::to_string(pid) + "/status");
		const auto at = status.find("VmRSS:");
		return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
	}

	// The most kibibytes the process has held at once so far (VmHWM), 0 when it cannot be read.
	inline long peakResidentKiB(pid_t pid = ::getpid()) {
		const std::string status = zy::test::TemporaryFolder::get("/proc/" + std::to_string(pid) + "/status");
		const auto at = status.find("VmHWM:");
		return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
	}
}
