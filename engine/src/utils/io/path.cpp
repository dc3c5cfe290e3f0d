#include <zy/utils/io/path.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/io/said.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>


#include <sys/stat.h>

ZY_CONSTINIT_STRING std::string zy::io::root = "./data/";

std::string zy::io::dataRoot() { return root.empty() ? std::string(".") : root; }

std::string zy::io::join(const std::string& folder, const std::string& name) {
	const auto end = folder.find_last_not_of('/');
	const auto begin = name.find_first_not_of('/');
	return (end == std::string::npos ? std::string() : folder.substr(0, end + 1)) + "/" + (begin == std::string::npos ? std::string() : name.substr(begin));
}

std::string zy::io::inRoot(const std::string& name) { return join(root, name); }

namespace {
	// Replaces every occurrence of `from` by `to`, pass after pass, until nothing changes.
	void collapse(std::string& text, const std::string& from, const std::string& to) {
		for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
			text.replace(at, from.size(), to);
	}

	// Names and extensions a row matches; the unused places stay empty.
	struct Placement {
		std::array<std::string_view, 2> filenames;
		std::array<std::string_view, 3> extensions; // each also matches as "<extension>.gz"
		const char* folder;
	};

	// The data folder of a name that begins with "/"; first match wins, case-sensitive. Constant,
	// so a loader that resolves a name while the process ends never meets it destroyed.
	constexpr Placement placements[] = {
		{{"graph.json", "graph.json.gz"}, {}, "/models/"},
		{{"scene.json", "scene.json.gz"}, {}, "/scenes/"},
		{{}, {"json"}, "/entities/"},
		{{}, {"png"}, "/textures/"},
		{{}, {"glb", "gltf", "graph"}, "/models/"},
		{{}, {"ogg"}, "/audio/"},
		{{}, {"spv"}, "/shaders/"},
		{{}, {"lua"}, "/scripts/"},
	};

	const char* placementFolder(const std::string& uri) {
		const auto name = zy::io::filename(uri);
		const auto last = zy::io::extension(uri);
		const auto twoLast = zy::io::extension(uri, -1);
		const auto gzipped = [&](std::string_view extension) {
			return twoLast.size() == extension.size() + 3 && twoLast.starts_with(extension) && twoLast.ends_with(".gz");
		};
		for (const auto& row : placements) {
			for (const auto f : row.filenames) if (!f.empty() && name == f) return row.folder;
			for (const auto e : row.extensions) if (!e.empty() && (last == e || gzipped(e))) return row.folder;
		}
		return nullptr;
	}

	// The path anchored at the working directory (only when the other side of a
	// comparison is absolute) with "." and ".." resolved by name.
	std::filesystem::path normalised(const std::string& text, bool anchor) {
		std::filesystem::path p = text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
		if (anchor && p.is_relative()) {
			std::error_code ec;
			auto cwd = std::filesystem::current_path(ec);
			if (!ec) p = cwd / p;
		}
		return p.lexically_normal();
	}

	// The absolute path with its symbolic links resolved as the system resolves them (a link
	// followed before a ".." after it), as far as the path exists; the rest by name. Empty when
	// it cannot be told (a loop of links, for one).
	std::filesystem::path realLocation(const std::string& text, std::error_code& ec) {
		auto absolute = std::filesystem::absolute(text.empty() ? std::string(".") : text, ec);
		if (ec) return {};
		auto real = std::filesystem::weakly_canonical(absolute, ec);
		return ec ? std::filesystem::path() : real;
	}

	std::filesystem::path realLocation(const std::string& text) {
		std::error_code ec;
		return realLocation(text, ec);
	}

	std::string visibleNul(const std::string& text) {
		std::string shown = text;
		collapse(shown, std::string(1, '\0'), "\\0");
		return shown;
	}

	// Whether the name leads to something that is neither a file nor a folder (a device, a pipe).
	bool leadsToNoFile(const std::string& path) {
		struct stat info;
		return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
	}

	bool loopOfLinks(const std::string& path) {
		struct stat info;
		return ::stat(path.c_str(), &info) != 0 && errno == ELOOP;
	}

	std::string resolvePlacement(const std::string& uri, const std::string& root) {
		const auto& data = zy::io::root;
		if (data.empty()) return zy::io::sanitize(zy::io::filename(uri), zy::io::directory(uri));
		if (uri.starts_with(data)) return zy::io::sanitize(zy::io::filename(uri), zy::io::directory(uri));
		if (uri.starts_with("%root%")) {
			auto t = data + uri.substr(6);
			return zy::io::sanitize(zy::io::filename(t), zy::io::directory(t));
		}
		auto base = root;
		if (uri.starts_with("/") || root.empty()) {
			if (uri.starts_with("//")) base = data;
			else if (auto folder = placementFolder(uri)) base = data + folder;
		}
		return zy::io::sanitize(uri, base);
	}
}

std::string zy::io::resolveURI(const std::string& uri, const std::string& root) {
	// The system ends a name at its first NUL, while every check here reads it whole: such a
	// name could pass as one path and open another.
	if (uri.find('\0') != std::string::npos || root.find('\0') != std::string::npos) {
		ZY_LOG_WARNING("Refused name {} (in {}): it holds a NUL character", visibleNul(uri), visibleNul(root));
		return "";
	}
	if (isRemote(uri)) return uri;
	auto resolved = resolvePlacement(uri, root);
	if (resolved.empty()) return resolved;
	// Names come from documents, payloads and scripts: they may not reach outside the data root.
	const std::string data = zy::io::dataRoot();
	if (!within(resolved, data)) {
		ZY_LOG_WARNING("Refused path {} (named {}): it leads outside the data root {}", resolved, uri, data);
		return "";
	}
	// A name whose links lead out of the root is refused here. One that is no file at all (a
	// loop of links, a link to a device or a pipe) goes on to the reader, which refuses it,
	// wherever it lies, in the error that says what it is.
	// A name the system cannot look up for another reason (one too long) is refused here too.
	std::string why;
	const auto where = confinement(resolved, &why);
	const bool refused = where == Confinement::outside ? !leadsToNoFile(resolved) : where == Confinement::unknown && !loopOfLinks(resolved);
	if (refused) {
		ZY_LOG_WARNING("Refused path {} (named {}): {}", resolved, uri, where == Confinement::unknown ? why : confinementRefusal(resolved));
		return "";
	}
	return resolved;
}

bool zy::io::isRemote(const std::string& name) {
	return name.starts_with("https://");
}

bool zy::io::confined(const std::string& path) {
	const auto folder = realLocation(zy::io::dataRoot());
	const auto target = realLocation(path);
	if (folder.empty() || target.empty()) return false;
	return within(target.string(), folder.string());
}

zy::io::Confinement zy::io::confinement(const std::string& path, std::string* why) {
	const std::string data = zy::io::dataRoot();
	std::error_code ec;
	const auto folder = realLocation(data, ec);
	const auto target = ec ? std::filesystem::path() : realLocation(path, ec);
	if (ec) {
		if (why) *why = ec == std::errc::filename_too_long ? std::string("its name is longer than the system allows") : ec.message();
		return Confinement::unknown;
	}
	return within(target.string(), folder.string()) ? Confinement::inside : Confinement::outside;
}

std::string zy::io::confinementRefusal(const std::string& path) {
	std::string why;
	switch (confinement(path, &why)) {
	case Confinement::inside: return {};
	case Confinement::unknown: return why;
	default: return "a symbolic link leads it outside the data root " + zy::io::dataRoot();
	}
}

bool zy::io::within(const std::string& path, const std::string& folder) {
	bool anchor = std::filesystem::path(path).is_absolute() != std::filesystem::path(folder).is_absolute();
	auto p = normalised(path, anchor);
	auto f = normalised(folder, anchor);
	// "data/" and "data" name the same folder; "." is the whole working directory.
	if (!f.empty() && !f.has_filename()) f = f.parent_path();
	if (f == ".") return p.is_relative() && (p.empty() || *p.begin() != "..");
	auto pi = p.begin();
	for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
		if (fi->empty()) continue; // trailing empty element of a folder written with "/"
		if (pi == p.end() || *pi != *fi) return false;
	}
	return true;
}

std::string zy::io::sanitize(const std::string& path, const std::string& root) {
	std::string p = path;
	std::string r = root;
	if (p.starts_with("%root%")) {
		p.erase(0, 6);
		if (r.empty()) r = zy::io::root;
	}
	if (!r.empty() && (p.empty() || p.find(r) == std::string::npos)) p = r + "/" + p;
	collapse(p, "/./", "/");
	collapse(p, "//", "/");
	return p;
}

std::string zy::io::filename(const std::string& path) {
	auto slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string zy::io::extension(const std::string& path) {
	auto name = filename(path);
	auto dot = name.find_last_of('.');
	return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string zy::io::extension(const std::string& path, std::int32_t n) {
	auto parts = zy::string::split(filename(path), ".");
	std::int64_t k = static_cast<std::int64_t>(parts.size());
	std::int64_t first = n < 0 ? -static_cast<std::int64_t>(n) : k - n;
	if (first < 0 || first >= k) return "";
	std::string joined;
	for (auto i = first; i < k; ++i) {
		if (i > first) joined += '.';
		joined += parts[i];
	}
	return joined;
}

std::string zy::io::directory(const std::string& path) {
	auto slash = path.find_last_of('/');
	return (slash == std::string::npos ? path : path.substr(0, slash)) + "/";
}

std::string zy::io::basename(const std::string& path) {
	auto name = filename(path);
	const std::string suffix = fmt::format(".{}", extension(path));
	auto at = name.find(suffix);
	if (at != std::string::npos) name.erase(at, suffix.size());
	return name;
}

std::string zy::io::absolute(const std::string& path) {
	std::error_code ec;
	auto cwd = std::filesystem::current_path(ec);
	return ec ? path : cwd.string() + path;
}

// The queries take a name whole or not at all: the system would stop reading it at a NUL.
namespace {
	bool statWhole(const std::string& path, struct stat& info) {
		return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
	}
}

bool zy::io::exists(const std::string& path) {
	struct stat info;
	return statWhole(sanitize(path, ""), info);
}

bool zy::io::missing(const std::string& path) {
	struct stat info;
	const auto name = sanitize(path, "");
	if (name.find('\0') != std::string::npos) return true;
	return ::stat(name.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::uint64_t zy::io::mtime(const std::string& path) {
	struct stat info;
	if (!statWhole(sanitize(path, ""), info)) return 0;
	return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

std::uint64_t zy::io::mtimeNanoseconds(const std::string& path) {
	struct stat info;
	if (!statWhole(sanitize(path, ""), info)) return 0;
	return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

bool zy::io::mkdir(const std::string& path) {
	const auto p = sanitize(path, "");
	return p.find('\0') == std::string::npos && ::mkdir(p.c_str(), 0777) == 0;
}

namespace {
	// A folder whose writes were refused is named once: every later write into it fails the same way.
	zy::io::SaidOnce refusedFolders;

	// The first symbolic link on the path whose target does not exist; empty when there is none.
	// Past the first name that is missing nothing exists, so no later link is looked for.
	std::string linkToNothing(const std::string& path) {
		std::filesystem::path prefix;
		for (const auto& part : std::filesystem::path(path)) {
			prefix /= part;
			struct stat info;
			if (::stat(prefix.c_str(), &info) == 0) continue;
			if (errno != ENOENT) return "";
			return ::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? prefix.string() : "";
		}
		return "";
	}

	// Whether the file's folder, links followed, lies inside the data root when its name does:
	// a folder that is a link out of the root takes no file. Nor does one through a link whose
	// target is missing: where it leads is decided by whoever makes the target, maybe after this
	// check. The name itself is not followed.
	bool folderConfined(const std::string& path) {
		const std::string data = zy::io::dataRoot();
		if (!zy::io::within(path, data)) return true;
		const std::string folder = zy::io::directory(path);
		std::string refusal = zy::io::confinementRefusal(folder);
		if (const auto link = refusal.empty() ? linkToNothing(folder) : ""; !link.empty())
			refusal = "the symbolic link " + link + " leads to nothing that exists, so it may lead outside the data root " + data;
		if (refusal.empty()) return true;
		if (refusedFolders.first(zy::io::sanitize(folder, ""))) ZY_LOG_ERROR("Error: Nothing is written in {}: {}", folder, refusal);
		return false;
	}

	// The common checks of a name to write: no NUL, no address, a folder inside the data root.
	bool writableName(const std::string& path) {
		if (path.find('\0') != std::string::npos) {
			ZY_LOG_ERROR("Error: Could not write file: {}: the name holds a NUL character", path.substr(0, path.find('\0')));
			return false;
		}
		if (zy::io::isRemote(path)) {
			ZY_LOG_ERROR("Error: Could not write file: {}: a remote address is not written", path);
			return false;
		}
		return folderConfined(path);
	}
}

bool zy::io::writable(const std::string& path) { return writableName(path); }

namespace {
	// A folder that cannot be made stays so for every later write into it: each reason is said once.
	zy::io::SaidOnce unmade;

	bool unmadeFolder(const std::string& line) {
		if (unmade.first(line)) ZY_LOG_ERROR("{}", line);
		return false;
	}
}

bool zy::io::makeFolders(const std::string& file) {
	const std::string data = dataRoot();
	const auto folder = sanitize(directory(file), "");
	if (folder.find('\0') != std::string::npos || !within(folder, data))
		return unmadeFolder(fmt::format("Could not make the folders of {}: they would lie outside the data root {}", visibleNul(file), data));
	// A folder a link leads out of the root, or through a link to nothing, is refused as every
	// write into it is, in the same one line.
	if (!writable(file)) return false;
	// From the outermost down, so that every folder is checked before anything is made in it.
	std::filesystem::path made;
	for (const auto& part : normalised(folder, false)) {
		if (part.empty()) continue;
		made /= part;
		// Folders around the data root (the working directory, the root's own parents) exist.
		if (!within(made.string(), data)) continue;
		std::error_code ec;
		if (!std::filesystem::exists(made, ec)) {
			std::filesystem::create_directory(made, ec);
			if (ec) return unmadeFolder(fmt::format("Could not make the folder {}: {}", made.string(), ec.message()));
		}
		if (!confined(made.string()))
			return unmadeFolder(fmt::format("Could not make the folders of {}: a symbolic link leads {} outside the data root {}", file, made.string(), data));
		if (!std::filesystem::is_directory(made, ec))
			return unmadeFolder(fmt::format("Could not make the folder {}: a file of that name is in the way", made.string()));
	}
	return true;
}

std::uint64_t zy::io::size(const std::string& path) {
	struct stat info;
	if (!statWhole(path, info) || !S_ISREG(info.st_mode)) return 0;
	return static_cast<std::uint64_t>(info.st_size);
}
