#pragma once
// The configuration's lookups of keys it lacks, recorded as dotted paths. Run on a configuration
// that holds every cataloged key, these are exactly the settings the engine reads and the catalog
// leaves out.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ext/main/catalog.h>
#include <zy/ext/json/value.h>

namespace test {
	class SettingReads {
	public:
		SettingReads() {
			std::lock_guard guard(mutex());
			current() = this;
			ext::json::detail::missingMember.store(&told);
		}
		~SettingReads() {
			ext::json::detail::missingMember.store(nullptr);
			std::lock_guard guard(mutex());
			current() = nullptr;
		}
		SettingReads(const SettingReads&) = delete;
		SettingReads& operator=(const SettingReads&) = delete;

		// Watches a configuration document (the engine's, or the host's copy). Its objects are
		// taken as they are now: watch it again after members are added or replaced. Objects
		// whose members the user names (a cataloged object) are not looked into.
		void watch(const ext::json::Value& document) {
			std::lock_guard guard(mutex());
			documents.insert(&document);
			objects.clear();
			for (const auto* watched : documents) enlist(*watched, "");
		}

		std::set<std::string> unlisted() const {
			std::lock_guard guard(mutex());
			return missing;
		}

	private:
		void enlist(const ext::json::Value& object, const std::string& path) {
			if (!object.is_object()) return;
			if (const auto* setting = ext::configuration::cataloged(path); setting && setting->kind == ext::configuration::Kind::object) return;
			objects[&object] = path;
			for (auto it = object.begin(); it != object.end(); ++it)
				enlist(static_cast<const ext::json::Value&>(it.value()), path.empty() ? it.key() : path + "." + it.key());
		}

		static void told(const ext::json::Value& object, std::string_view key) {
			std::lock_guard guard(mutex());
			SettingReads* self = current();
			if (!self) return;
			const auto found = self->objects.find(&object);
			if (found == self->objects.end()) return;
			self->missing.insert(found->second.empty() ? std::string(key) : found->second + "." + std::string(key));
		}

		static std::mutex& mutex() {
			static std::mutex shared;
			return shared;
		}
		static SettingReads*& current() {
			static SettingReads* recording = nullptr;
			return recording;
		}

		std::set<const ext::json::Value*> documents;
		std::unordered_map<const ext::json::Value*, std::string> objects;
		std::set<std::string> missing;
	};
}
