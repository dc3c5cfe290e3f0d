#include <ext/main/configuration.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include <sys/sysinfo.h>

#include <zy/utils/io/log.h>
#include <zy/utils/string/regex.h>

namespace {
	std::uint32_t systemConcurrency() { return std::thread::hardware_concurrency(); }
	// What the kernel counts as available to a new program without swapping (free memory and the
	// caches it can drop); plain free memory where the kernel does not say.
	std::uint64_t systemAvailableMemory() {
		if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
			char line[256];
			unsigned long long kibibytes = 0;
			bool found = false;
			while (!found && std::fgets(line, sizeof(line), file)) found = std::sscanf(line, "MemAvailable: %llu kB", &kibibytes) == 1;
			std::fclose(file);
			if (found) return static_cast<std::uint64_t>(kibibytes) << 10;
		}
		struct sysinfo info {};
		if (::sysinfo(&info) != 0) return 0;
		return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
	}
}

std::uint32_t (*ext::configuration::hardwareConcurrency)() = systemConcurrency;
std::uint64_t (*ext::configuration::availableMemory)() = systemAvailableMemory;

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
	if (value.is_number()) return clamped<std::uint64_t>(value);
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
