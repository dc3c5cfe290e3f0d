#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <zy/utils/io/iostream.h>

namespace test {
	// The log lines recorded in the terminal history since the capture was made.
	// Reading the history copies it through the engine allocator: read it while the allocator
	// switch is off if a full global pool must not add its own lines.
	class LogCapture {
	public:
		LogCapture() : start(zy::IoStream::getHistory().size()) {}

		std::vector<std::string> lines() const {
			auto history = zy::IoStream::getHistory();
			return {history.begin() + static_cast<std::ptrdiff_t>(std::min(start, history.size())), history.end()};
		}

		// The message part of each line (after "[LEVEL] [source]: ").
		std::vector<std::string> messages() const {
			std::vector<std::string> out;
			for (const auto& line : lines()) {
				auto at = line.find("]: ");
				out.push_back(at == std::string::npos ? line : line.substr(at + 3));
			}
			return out;
		}

		// Whether some message equals `text`.
		bool has(std::string_view text) const {
			auto all = messages();
			return std::find(all.begin(), all.end(), text) != all.end();
		}

	private:
		std::size_t start;
	};
}
