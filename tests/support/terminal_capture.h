#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zy/utils/io/iostream.h>

namespace zy::test {
	// Standard output as text, counting how often it was flushed.
	class CountingBuffer : public std::stringbuf {
	public:
		int flushes = 0;

	protected:
		int sync() override {
			++flushes;
			return std::stringbuf::sync();
		}
	};

	// Puts std::cout and std::cin of the terminal stream on in-memory buffers, starts with no
	// pending line and remembers where the terminal history stood.
	class TerminalCapture : public ::testing::Test {
	protected:
		CountingBuffer output;
		std::stringbuf input;

		void SetUp() override { begin(); }
		void TearDown() override { end(); }

		// Starts over inside one test: fresh buffers, no pending line, a new history mark.
		void restart() {
			end();
			output.str("");
			output.flushes = 0;
			giveInput("");
			begin();
		}

		void giveInput(const std::string& text) {
			input.str(text);
		}
		// Entries the terminal history gained since the test began.
		std::vector<std::string> newEntries() const {
			auto history = zy::IoStream::getHistorySince(historyStart);
			return std::vector<std::string>(history.begin(), history.end());
		}

	private:
		void begin() {
			if (!zy::iostream.getBuffer().empty()) zy::iostream.writeString("\n");
			previousOut = std::cout.rdbuf(&output);
			previousIn = std::cin.rdbuf(&input);
			historyStart = zy::IoStream::historyEnd();
			capturing = true;
		}
		void end() {
			if (!capturing) return;
			std::cout.rdbuf(previousOut);
			std::cin.rdbuf(previousIn);
			std::cin.clear();
			capturing = false;
		}

		bool capturing = false;
		std::streambuf* previousOut = nullptr;
		std::streambuf* previousIn = nullptr;
		std::uint64_t historyStart = 0;
	};
}
