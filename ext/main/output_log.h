#pragma once

#include <string>

// The run's output log: the terminal's lines, written to a file in the data root as they are
// logged (zy::io::transcript).
namespace ext::outputLog {
	// Opens "logs/output.txt" in the data root, the folder made when missing. While another run
	// of the same root writes that file, it is left alone: this run takes the first of
	// "output-2.txt", "output-3.txt", ... that no run writes, and says so in a WARNING. Not fatal:
	// without a file the run goes on, its log in the terminal only. Once for a data root until
	// the log is closed: the log opened before the configuration is read stays the run's.
	void open();
	// Ends the log with `trailer`; nothing when none is open.
	void close(const std::string& trailer);
}
