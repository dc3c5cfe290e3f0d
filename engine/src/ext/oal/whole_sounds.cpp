/*
 * Shares fully decoded sounds through a mutex-guarded table of weak references, so the table
 * itself keeps no buffer alive. A loader builds the key, looks it up, and on a miss decodes and
 * publishes under that same key. Dropping the last strong reference deletes the buffer.
 */
#include "whole_sounds.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

#include <AL/al.h>
#include <fmt/format.h>

#include <zy/ext/oal/settings.h>

namespace {
	struct WholeSound {
		ALuint buffer = 0;
		zy::audio::Metadata::Info info;
		zy::decoded::Charge charge;
		WholeSound() = default;
		// A copy would delete the same buffer name twice.
		WholeSound(const WholeSound&) = delete;
		WholeSound& operator=(const WholeSound&) = delete;
		// Every source playing it held it, and let go of it as it went.
		~WholeSound() {
			if (buffer) alDeleteBuffers(1, &buffer);
		}
	};

	struct WholeSounds {
		std::mutex mutex;
		std::unordered_map<std::string, std::weak_ptr<WholeSound>> entries;
		// Entries whose buffer went are swept once the table doubles.
		std::size_t sweepAt = 64;
	};

	WholeSounds& soundTable() {
		// Never freed, so the table outlives other statics at exit.
		static auto* table = new WholeSounds;
		return *table;
	}
}

std::string ext::al::wholeSounds::keyOf(const std::string& filename) {
	struct stat info {};
	// An empty key turns sharing off: find misses and publish skips the table.
	if (::stat(filename.c_str(), &info) != 0) return {};
	return fmt::format("{}\n{}:{}:{}:{}.{}:{}.{}:{}", filename, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
		info.st_ctim.tv_sec, info.st_ctim.tv_nsec, zy::audio::maxDecodedBytes.load(std::memory_order_relaxed));
}

std::optional<ext::al::wholeSounds::Found> ext::al::wholeSounds::find(const std::string& key) {
	if (key.empty()) return std::nullopt;
	auto& table = soundTable();
	std::lock_guard lock(table.mutex);
	const auto found = table.entries.find(key);
	if (found == table.entries.end()) return std::nullopt;
	// The strong reference keeps the buffer from going between this check and the return.
	auto sound = found->second.lock();
	if (!sound) return std::nullopt;
	return Found{sound, sound->buffer, sound->info};
}

std::shared_ptr<const void> ext::al::wholeSounds::publish(const std::string& key, std::uint32_t buffer, const zy::audio::Metadata::Info& info,
	zy::decoded::Charge&& charge) {
	auto sound = std::make_shared<WholeSound>();
	sound->buffer = buffer;
	sound->info = info;
	sound->charge = std::move(charge);
	if (!key.empty()) {
		auto& table = soundTable();
		std::lock_guard lock(table.mutex);
		// When two records decoded the same file, the later takes the entry; the earlier buffer
		// lives on with its holders.
		table.entries.insert_or_assign(key, sound);
		if (table.entries.size() >= table.sweepAt) {
			std::erase_if(table.entries, [](const auto& entry) { return entry.second.expired(); });
			// With 50 live entries left the next sweep comes at 100; with 20, at 64.
			table.sweepAt = std::max<std::size_t>(64, table.entries.size() * 2);
		}
	}
	return sound;
}

// Sounds published under an empty key are not counted.
std::size_t ext::al::wholeSounds::held() {
	auto& table = soundTable();
	std::lock_guard lock(table.mutex);
	return static_cast<std::size_t>(std::count_if(table.entries.begin(), table.entries.end(), [](const auto& entry) { return !entry.second.expired(); }));
}
