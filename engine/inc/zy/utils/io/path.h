#pragma once

#include <cstdint>
#include <string>

namespace zy::io {
	// The data root every document name is placed under. "./data/" from the moment the
	// library loads (constant-initialised, so other load-time code may read it).
	extern std::string root;
	// The data root, or "." (the working directory) while `root` is empty.
	std::string dataRoot();
	// A folder and a name inside it, with one "/" between them whatever each brings:
	// join("./data/", "/logs/") is "./data/logs/".
	std::string join(const std::string& folder, const std::string& name);
	// join(root, name): a file or folder of the data root.
	std::string inRoot(const std::string& name);

	// The path of a named resource: "https://" addresses pass unchanged, "%root%" and
	// the data root itself are only cleaned, a name beginning with "/" (or any name when
	// root is empty) goes into the data folder of its kind, "//" means the data root;
	// other names are taken in root. A result that would leave the data root (".."
	// escapes, foreign absolute paths, symbolic links that lead out) and a name holding a
	// NUL character are refused with a WARNING line and come back empty.
	std::string resolveURI(const std::string& uri, const std::string& root);

	// Whether the name is a remote address ("https://"), which only the download cache reads.
	bool isRemote(const std::string& name);

	// Puts root in front of a path that does not hold it ("%root%" is the data root)
	// and collapses "/./" and "//".
	std::string sanitize(const std::string& path, const std::string& root);

	// Whether path lies inside folder once both are anchored at the working directory and
	// their "." and ".." segments are resolved by name (symbolic links are not followed).
	bool within(const std::string& path, const std::string& folder);
	// Whether the file a path names really lies inside the data root: symbolic links on the
	// way, and a final one, are followed as opening the path would follow them.
	bool confined(const std::string& path);
	// Where the file a path names really lies, as `confined` tells it; `unknown` when the system
	// cannot say (a name longer than it allows, a loop of links), with its reason in `why`.
	enum class Confinement { inside, outside, unknown };
	Confinement confinement(const std::string& path, std::string* why = nullptr);
	// Why `confined` refuses a path, for the log: "a symbolic link leads it outside the data
	// root …", or the system's reason where the real location cannot be told. Empty when the
	// path is confined.
	std::string confinementRefusal(const std::string& path);

	// The text after the last "/" (the whole path without one).
	std::string filename(const std::string& path);
	// The text after the last "." of the file name (the whole file name without one).
	std::string extension(const std::string& path);
	// The file name's dot-separated parts from the n-th last on (n > 0), or from the
	// |n|-th on (n < 0), joined with "."; empty when there is no such part.
	std::string extension(const std::string& path, std::int32_t n);
	// The text before the last "/", followed by "/" (the whole path and "/" without one).
	std::string directory(const std::string& path);
	// The file name without its first "." + extension.
	std::string basename(const std::string& path);
	// The working directory followed directly by path (path unchanged when it cannot be read).
	std::string absolute(const std::string& path);

	// File-system queries on sanitize(path, "").
	bool exists(const std::string& path);
	// Whether nothing at all is at the name (no such file, or a link to nothing). A name that
	// cannot be looked up for another reason (a loop of links, a folder that may not be
	// searched) is not missing: reading it says why it fails.
	bool missing(const std::string& path);
	// Modification time in whole seconds since 1970; 0 when it cannot be read.
	std::uint64_t mtime(const std::string& path);
	// Modification time in nanoseconds since 1970; 0 when it cannot be read. Freshness
	// checks use this: edits in the same second as a copy must still count as newer.
	std::uint64_t mtimeNanoseconds(const std::string& path);
	// Creates one folder; false when it exists already or the parent is missing.
	bool mkdir(const std::string& path);
	// Whether a file may be written under this name: no NUL character, no remote address, and
	// for a name inside the data root a folder that really lies inside it (links followed). A
	// refused folder is named in one ERROR line, the first time only.
	bool writable(const std::string& path);
	// Creates the folders missing on the way to a file inside the data root, one at a time, each
	// made or found checked to lie really inside it (links followed), so that nothing is made
	// outside. False, after an ERROR line, when the file's folder is not inside the data root, is
	// refused by writable, or cannot be made; each reason is said once, for every later call
	// fails the same way.
	bool makeFolders(const std::string& file);
	// Size of the file at path (used as given); 0 when it is not a readable file.
	std::uint64_t size(const std::string& path);
}
