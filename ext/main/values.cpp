#include <ext/main/configuration.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/sysinfo.h>

#include <zy/utils/io/log.h>
#include <zy/utils/string/regex.h>

namespace {
	std::uint32_t systemConcurrency() { return std::thread::hardware_concurrency(); }

	// The first line of a small file, empty when it cannot be read.
	std::string firstLine(const std::string& path) {
		std::string line;
		if (std::FILE* file = std::fopen(path.c_str(), "r")) {
			char buffer[256];
			if (std::fgets(buffer, sizeof(buffer), file)) line = buffer;
			std::fclose(file);
		}
		while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
		return line;
	}

	// A count of bytes in a control group's file: none for "max" (no limit), a missing file or
	// anything else.
	std::optional<std::uint64_t> bytesIn(const std::string& path) {
		const auto text = firstLine(path);
		std::uint64_t bytes = 0;
		const auto parsed = std::from_chars(text.data(), text.data() + text.size(), bytes);
		if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) return std::nullopt;
		return bytes;
	}

	// The names of a hierarchy's files: its limit, what its groups use now, and the line of
	// memory.stat that counts the file cache nobody used lately, which the kernel takes back
	// before it ends a process: what a group uses counts without it.
	struct GroupFiles {
		const char* limit;
		const char* usage;
		const char* inactiveFiles;
	};
	constexpr GroupFiles unified{"memory.max", "memory.current", "inactive_file"};
	constexpr GroupFiles separate{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};

	// The count of a "name value" line of a memory.stat file; 0 when it has none.
	std::uint64_t statLine(const std::string& path, std::string_view name) {
		std::uint64_t bytes = 0;
		if (std::FILE* file = std::fopen(path.c_str(), "r")) {
			char line[256];
			while (std::fgets(line, sizeof(line), file)) {
				const std::string_view text(line);
				if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ' ') continue;
				const char* digits = line + name.size() + 1;
				std::from_chars(digits, line + std::strlen(line), bytes);
				break;
			}
			std::fclose(file);
		}
		return bytes;
	}

	// What is left under the smallest room of the folder `cgroup` under `mount` and of every
	// folder above it up to the mount, each group's limit less what it uses: a limit set on an
	// enclosing group (a container's, seen from a group of its own inside) holds as well, and
	// what the container's other processes use is gone from it already.
	std::optional<std::uint64_t> leastLeftUp(const std::string& mount, std::string cgroup, const GroupFiles& files) {
		std::optional<std::uint64_t> least;
		while (true) {
			while (cgroup.ends_with('/')) cgroup.pop_back();
			const std::string folder = mount + cgroup + "/";
			if (const auto limit = bytesIn(folder + files.limit); limit && *limit > 0) {
				const auto current = bytesIn(folder + files.usage).value_or(0);
				const auto inactive = statLine(folder + "memory.stat", files.inactiveFiles);
				const std::uint64_t used = current > inactive ? current - inactive : 0;
				const std::uint64_t left = used < *limit ? *limit - used : 0;
				if (!least || left < *least) least = left;
			}
			if (cgroup.empty()) return least;
			cgroup.erase(cgroup.rfind('/') == std::string::npos ? 0 : cgroup.rfind('/'));
		}
	}

	std::optional<std::uint64_t> systemAvailableMemory() {
		return ext::configuration::availableMemoryUnder("/proc/meminfo", "/proc/self/cgroup", "/sys/fs/cgroup");
	}
}

std::optional<std::uint64_t> ext::configuration::cgroupMemoryLeft(const std::string& membership, const std::string& mount) {
	std::optional<std::uint64_t> least;
	const auto take = [&](std::optional<std::uint64_t> bytes) {
		if (bytes && (!least || *bytes < *least)) least = bytes;
	};
	std::size_t start = 0;
	while (start < membership.size()) {
		auto end = membership.find('\n', start);
		if (end == std::string::npos) end = membership.size();
		// "hierarchy:controllers:path"; the unified hierarchy (v2) is "0::path".
		const std::string_view line(membership.data() + start, end - start);
		start = end + 1;
		const auto first = line.find(':');
		const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
		if (second == std::string_view::npos) continue;
		const std::string controllers(line.substr(first + 1, second - first - 1));
		const std::string path(line.substr(second + 1));
		if (!path.starts_with('/')) continue;
		if (line.substr(0, first) == "0" && controllers.empty()) {
			take(leastLeftUp(mount, path, unified));
			continue;
		}
		for (std::size_t at = 0; at <= controllers.size();) {
			auto comma = controllers.find(',', at);
			if (comma == std::string::npos) comma = controllers.size();
			if (controllers.compare(at, comma - at, "memory") == 0) take(leastLeftUp(mount + "/memory", path, separate));
			at = comma + 1;
		}
	}
	return least;
}

std::optional<std::uint64_t> ext::configuration::availableMemoryUnder(const std::string& meminfo, const std::string& membership,
	const std::string& mount) {
	// What the kernel counts as available to a new program without swapping (free memory and the
	// caches it can drop); plain free memory where the kernel does not say.
	std::optional<std::uint64_t> machine;
	if (std::FILE* file = std::fopen(meminfo.c_str(), "r")) {
		char line[256];
		unsigned long long kibibytes = 0;
		bool found = false;
		while (!found && std::fgets(line, sizeof(line), file)) found = std::sscanf(line, "MemAvailable: %llu kB", &kibibytes) == 1;
		std::fclose(file);
		if (found) machine = static_cast<std::uint64_t>(kibibytes) << 10;
	}
	if (!machine) {
		struct sysinfo info {};
		if (::sysinfo(&info) == 0) machine = static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
	}
	// A process in a container may have far less than the machine: past its group's limit the
	// system ends it, however much the machine has free.
	std::string groups;
	if (std::FILE* file = std::fopen(membership.c_str(), "r")) {
		char buffer[512];
		while (std::fgets(buffer, sizeof(buffer), file)) groups += buffer;
		std::fclose(file);
	}
	const auto left = cgroupMemoryLeft(groups, mount);
	if (left && (!machine || *left < *machine)) return left;
	return machine;
}

std::uint32_t (*ext::configuration::hardwareConcurrency)() = systemConcurrency;
std::optional<std::uint64_t> (*ext::configuration::availableMemory)() = systemAvailableMemory;

const ext::json::Value& ext::configuration::at(const ext::json::Value& value, std::initializer_list<std::string_view> keys) {
	const ext::json::Value* member = &value;
	for (auto key : keys) {
		if (!member->is_object()) return ext::json::detail::null();
		member = &(*member)[key];
	}
	return *member;
}

bool ext::configuration::readBoolean(const ext::json::Value& value, bool& target) {
	if (!value.is_boolean()) return false;
	target = value.get<bool>();
	return true;
}

bool ext::configuration::readString(const ext::json::Value& value, std::string& target) {
	if (!value.is_string()) return false;
	target = value.get<std::string>();
	return true;
}

float ext::configuration::period(const ext::json::Value& rate) {
	if (!rate.is_number()) return 0;
	const auto ticks = clamped<std::uint64_t>(rate);
	return ticks == 0 ? 0.0f : 1.0f / static_cast<float>(ticks);
}

std::int32_t ext::configuration::automaticWorkers(std::uint32_t hardwareThreads) {
	const std::uint32_t spare = hardwareThreads > 1 ? hardwareThreads - 1 : 1;
	return static_cast<std::int32_t>(spare >> 1);
}

std::uint64_t ext::configuration::poolSize(const ext::json::Value& value, std::string_view key) {
	if (value.is_number()) {
		// Taken as 0 it would pass silently for no size at all.
		if (value.get<double>() < 0) {
			ZY_LOG_WARNING("{} is {}, which is not a size: a count of bytes cannot be below 0; it is not used", key, value.dump());
			return 0;
		}
		return clamped<std::uint64_t>(value);
	}
	if (!value.is_string()) return 0;
	const auto& text = value.get_ref<const std::string&>();
	const auto match = zy::string::match(text, "/^(\\d+) ?((?:K|M|G)?(?:i?B)?)$/");
	if (match.size() < 3) {
		// A unit it does not know ("1 TiB", "512 mb") would otherwise pass for no size at all.
		ZY_LOG_WARNING("{} is \"{}\", which is not a size: a count of bytes, alone or with K, M or G as in \"64 MiB\"; it is not used", key, text);
		return 0;
	}

	std::uint64_t count = 0;
	const auto& digits = match[1];
	const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), count);
	std::uint64_t unit = 1;
	switch (match[2].empty() ? 'B' : match[2][0]) {
		case 'K': unit = 1ull << 10; break;
		case 'M': unit = 1ull << 20; break;
		case 'G': unit = 1ull << 30; break;
		default: break;
	}
	if (parsed.ec != std::errc{} || count > UINT64_MAX / unit) {
		ZY_LOG_WARNING("Memory pool size {} is too large; the pool gets no block", text);
		return 0;
	}
	return count * unit;
}
