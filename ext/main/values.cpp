#include <ext/main/configuration.h>

#include <charconv>
#include <thread>

#include <unistd.h>

#include <zy/utils/io/log.h>
#include <zy/utils/string/regex.h>

namespace {
	std::uint32_t systemConcurrency() { return std::thread::hardware_concurrency(); }
	std::uint64_t systemMemory() {
		const long pages = ::sysconf(_SC_PHYS_PAGES);
		const long pageSize = ::sysconf(_SC_PAGESIZE);
		return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
	}
}

std::uint32_t (*ext::configuration::hardwareConcurrency)() = systemConcurrency;
std::uint64_t (*ext::configuration::physicalMemory)() = systemMemory;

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

std::uint64_t ext::configuration::poolSize(const ext::json::Value& value) {
	if (value.is_number()) return clamped<std::uint64_t>(value);
	if (!value.is_string()) return 0;
	const auto& text = value.get_ref<const std::string&>();
	const auto match = zy::string::match(text, "/^(\\d+) ?((?:K|M|G)?(?:i?B)?)$/");
	if (match.size() < 3) return 0;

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
