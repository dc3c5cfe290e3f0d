#pragma once

#include <cstddef>
#include <string>

// The run's transcript on disk: the terminal history written to a file as it grows, each entry
// as it is made, so that a run that is killed or crashes leaves everything it logged.
namespace zy::io::transcript {
	enum class Opened {
		yes,
		// Another process writes that file (another run of the same data root): left untouched.
		taken,
		// The file cannot be made (said in an ERROR line).
		failed,
	};
	// Starts the file (replacing an earlier one) with `header` and the history so far, each
	// entry followed by "\n"; every later entry follows it the same way. A transcript already
	// open is closed first. Nothing is open unless it gives `yes`. The file stays locked while
	// it is open (zy::io::openForWriting).
	Opened open(const std::string& path, const std::string& header);
	bool isOpen();
	// Appends `trailer` and closes the file.
	void close(const std::string& trailer);

	// For a fatal signal's handler, as the process ends: appends `last` (length bytes) without
	// taking a lock or allocating. Skipped when another thread is still writing a line to the
	// file after a short wait.
	void writeFromSignal(const char* last, std::size_t length) noexcept;

	namespace detail {
		// One new history entry; called by the history with the output lock held.
		void append(const std::string& entry);
	}
}
