#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zy/utils/io/iostream.h>

namespace test {
	// The log lines recorded in the terminal history since the capture was made (those it still
	// keeps). Reading the history copies it through the engine allocator: read it while the
	// allocator switch is off if a full global pool must not add its own lines.
	class LogCapture {
	public:
		LogCapture() : start(zy::IoStream::historyEnd()) {}

		std::vector<std::string> lines() const {
			auto history = zy::IoStream::getHistorySince(start);
			return {history.begin(), history.end()};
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

		// Whether some line contains `text`.
		bool mentions(std::string_view text) const {
			auto all = lines();
			return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
		}

	private:
		std::uint64_t start;
	};
}
