#pragma once

#include <cstdint>
#include <string>

// The temporary files of whole-file writes (zy::io::replaceFile): named, and taken away when the
// run that wrote one was killed before renaming it.
namespace zy::io {
	// How long a temporary whose writer has ended is left before it is taken: another run sharing
	// the data root from another process-number space may be writing it under a number that means
	// nothing here, and no write of the engine's leaves its temporary untouched that long.
	inline constexpr std::int64_t staleTemporarySeconds = 600;

	// "<path>.zy-partial-<pid>-<start>-<n>": a mark of the engine's own, so that no file a user
	// made and named is ever taken for a temporary, and the writer named by its process number and
	// the time it started, since later runs may have the same number (a container's first process
	// is always 1).
	std::string temporaryName(const std::string& path, std::uint64_t counter);

	// Removes, in the folder itself (not below it), the temporaries whose writer has ended (no
	// process of its number runs, or the one that does started at another time) and that are older
	// than staleTemporarySeconds; "<pid>-<n>", as earlier versions named them, is taken as the
	// number alone tells: never this process's own. No symbolic link
	// is followed: not at the folder, nor at any folder between it and the data root (a folder
	// outside the root: at the folder itself), nor among its entries. Returns how many were removed.
	std::uint64_t removeStaleTemporaries(const std::string& folder);

	// removeStaleTemporaries on a folder the first time a run writes into it: each writer's
	// temporaries lie beside its files, so the folders swept are those written to.
	void sweepTemporariesOnce(const std::string& folder);
}
