#include "load_shared.h"
#include "fetch.h"
#include "name_lock.h"

#include <zy/engine/graph/settings.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/thread/thread.h>

#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

namespace {
	// The bounds a load is decoded under: a file refused under one may load under another.
	struct Bounds {
		std::uint64_t imageSide = 0, documentValues = 0, fileBytes = 0, soundBytes = 0, graphBuffer = 0, graphImage = 0;
		bool operator==(const Bounds&) const = default;
	};

	Bounds boundsInForce() {
		return {zy::Image::maxDimension.load(std::memory_order_relaxed), ext::json::maxValues.load(std::memory_order_relaxed),
			ext::zlib::maxSize.load(std::memory_order_relaxed), zy::audio::maxDecodedBytes.load(std::memory_order_relaxed), zy::graph::maxBufferSize,
			zy::graph::maxImageSize};
	}

	// What the file is now, and what it is read under, as far as it matters to an earlier load of
	// it: a change of permissions changes its change time alone.
	struct Fingerprint {
		bool present = false;
		std::uint64_t file = 0;
		std::uint64_t size = 0;
		std::uint64_t modified = 0;
		std::uint64_t changed = 0;
		Bounds bounds;
		bool operator==(const Fingerprint&) const = default;
	};

	std::uint64_t nanoseconds(const timespec& time) {
		return static_cast<std::uint64_t>(time.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(time.tv_nsec);
	}

	Fingerprint fingerprintOf(const std::string& path) {
		Fingerprint print;
		print.bounds = boundsInForce();
		struct stat info;
		if (::stat(path.c_str(), &info) != 0) return print;
		print.present = true;
		print.file = static_cast<std::uint64_t>(info.st_ino);
		print.size = static_cast<std::uint64_t>(info.st_size);
		print.modified = nanoseconds(info.st_mtim);
		print.changed = nanoseconds(info.st_ctim);
		return print;
	}

	enum class Verdict { unknown, loads, fails };

	// What the first load of each file, as it then stood, came to. A load that failed after one
	// succeeded does not count: the file was not what made it fail; nor does one the decoded
	// assets' budget refused.
	struct Verdicts {
		struct Entry {
			Fingerprint file;
			bool loads = false;
		};
		std::mutex mutex;
		std::unordered_map<std::string, Entry> entries;

		Verdict on(const std::string& key, const Fingerprint& now) {
			std::lock_guard lock(mutex);
			const auto found = entries.find(key);
			if (found == entries.end() || !(found->second.file == now)) return Verdict::unknown;
			return found->second.loads ? Verdict::loads : Verdict::fails;
		}
		void settle(const std::string& key, const Fingerprint& now, bool loads) {
			std::lock_guard lock(mutex);
			auto& entry = entries[key];
			if (entry.file == now && entry.loads) return;
			entry = {now, loads};
		}
	};

	Verdicts& verdicts() {
		static Verdicts instance;
		return instance;
	}

	// A file loads or fails for requests that expect the same digest and hand the same settings.
	std::string keyOf(const zy::asset::Payload& payload, const std::string& file) {
		std::string key = file;
		key += '\0';
		key += zy::string::lowercase(payload.hash);
		if (!payload.metadata.is_null()) {
			key += '\0';
			key += payload.metadata.serialize();
		}
		return key;
	}

	// Runs the load (true when it succeeded) unless the file failed before as it stands now; the
	// first load of a file waits for no other, the rest of its requests wait for it, and then
	// find what it decoded where its kind shares it.
	template <typename Load>
	bool shared(const std::string& key, const std::string& file, Load&& load) {
		auto& table = verdicts();
		const Fingerprint now = fingerprintOf(file);
		Verdict verdict = table.on(key, now);
		if (verdict == Verdict::unknown) {
			const zy::asset::detail::NameLock lock(key, !zy::thread::isMain());
			// Another request may have settled it while this one waited.
			if (lock.owns()) verdict = table.on(key, now);
			if (verdict == Verdict::unknown) {
				const auto refusals = zy::decoded::refusalsOnThisThread();
				const bool loaded = load();
				if (loaded || zy::decoded::refusalsOnThisThread() == refusals) table.settle(key, now, loaded);
				return loaded;
			}
		}
		if (verdict == Verdict::loads) return load();
		ZY_LOG_DEBUG("Not loading {} again: it failed as it is now", file);
		return false;
	}
}

std::string zy::asset::detail::loadShared(const Payload& payload, kinds::Store& store) {
	store = {};
	std::string path;
	// An address's download may fail for reasons that pass: only its copy in the cache, once
	// there, is a file whose failures are remembered.
	if (payload.filename.starts_with("https")) {
		path = fetch(payload, Mode::LOAD);
		if (path.empty()) return "";
		shared(keyOf(payload, path), path, [&] { return static_cast<bool>(store = kinds::decode(payload, path)); });
		return store ? path : "";
	}
	shared(keyOf(payload, payload.filename), payload.filename, [&] {
		path = fetch(payload, Mode::LOAD);
		if (!path.empty()) store = kinds::decode(payload, path);
		return static_cast<bool>(store);
	});
	return store ? path : "";
}
