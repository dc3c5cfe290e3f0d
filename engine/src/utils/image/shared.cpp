// Decoded pixels shared by every image decoded from the same source as it stands: the table
// only finds them while some image holds them, and what they hold of the decoded assets' budget
// goes with the last holder.
#include <zy/utils/image/image.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {
	struct SharedDecodes {
		std::mutex mutex;
		// The image as decoded, without its pixels, and the pixels while anybody holds them.
		struct Entry {
			zy::Image fields;
			std::weak_ptr<zy::Image::Pixels> pixels;
		};
		std::unordered_map<std::string, Entry> entries;
		// Entries whose pixels went are swept once the table doubles.
		std::size_t sweepAt = 64;

		void sweep() {
			std::erase_if(entries, [](const auto& entry) { return entry.second.pixels.expired(); });
			sweepAt = std::max<std::size_t>(64, entries.size() * 2);
		}
	};

	SharedDecodes& sharedDecodes() {
		static auto* table = new SharedDecodes;
		return *table;
	}
}

bool zy::image::shared(Image& image, const std::string& key, const std::function<bool(Image&)>& decode) {
	auto& table = sharedDecodes();
	{
		std::lock_guard lock(table.mutex);
		if (auto found = table.entries.find(key); found != table.entries.end()) {
			if (auto pixels = found->second.pixels.lock()) {
				image = found->second.fields;
				image.pixels = std::move(pixels);
				return true;
			}
		}
	}
	Image made;
	if (!decode(made)) return false;
	if (made.pixels && !made.pixels->bytes.empty()) {
		made.pixels->published = true;
		Image fields = made;
		fields.pixels.reset();
		std::lock_guard lock(table.mutex);
		table.entries.insert_or_assign(key, SharedDecodes::Entry{std::move(fields), made.pixels});
		if (table.entries.size() >= table.sweepAt) table.sweep();
	}
	image = std::move(made);
	return true;
}

std::size_t zy::image::sharedCount() {
	auto& table = sharedDecodes();
	std::lock_guard lock(table.mutex);
	return static_cast<std::size_t>(std::count_if(table.entries.begin(), table.entries.end(), [](const auto& entry) { return !entry.second.pixels.expired(); }));
}
