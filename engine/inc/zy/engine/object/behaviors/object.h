#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <zy/engine/object/document_chain.h>
#include <zy/ext/json/json.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/userdata/pointered.h>

namespace zy {
	class Entity;
	class Serializer;

	// The behavior every entity has, attached first: it gives the entity its uid and its own
	// hooks (transform reference, reload, documents, the asset chain), builds its rigid body,
	// keeps it following its parent, reloads it when its file changes and fires its delayed
	// hook calls. On destroy it releases what the entity holds and detaches it.
	struct ObjectBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		// The entity's bookkeeping component.
		struct Metadata {
			// One delayed hook call; the name is expanded with the entity when it fires.
			struct Queued {
				std::string name;
				double due = 0;
				std::int8_t kind = 0; // 1: `userdata`, -1: `json`, otherwise no payload
				zy::PointeredUserdata userdata;
				ext::json::Value json;
			};
			// Guards `queue`: asset workers append while the main thread fires it. A copy gets its own.
			struct QueueLock {
				std::mutex mutex;
				QueueLock() = default;
				QueueLock(const QueueLock&) {}
				QueueLock& operator=(const QueueLock&) { return *this; }
			};

			// Every hook registered for the entity: expanded name to uids.
			zy::stl::unordered_map<std::string, zy::stl::vector<std::uint64_t>> hooks;
			zy::stl::vector<Queued> queue;
			QueueLock queueLock;
			// Folder and file of the entity's document.
			std::string root;
			std::string source;
			// Modification time of `source` last taken into account.
			std::uint64_t mtime = 0;
			bool hotReload = false;
			bool loadFinished = false;
			struct {
				// Reports received: assets loaded or failed, children done.
				std::uint64_t parsed = 0;
				// Reports the entity waits for.
				std::uint64_t total = 0;
				// Reports of assets that could not be loaded.
				std::uint64_t failed = 0;
			} assets;
			// Left out of the scene's lists; its transform is not animated.
			bool isStatic = false;
			bool loadFailed = false;
			// Document assets: how many document-asset links lie between this entity and the
			// entity where its chain began (0 when it was not made from one); on the entity where
			// a chain begins, how many document links it lies below its load's first document
			// (more than 0 only for a document a graph's tag brought in), and the chain it
			// continues: for a document a graph's tag loaded, the chain of the document that
			// asked for the graph. That chain's load, whose bounds every document of the chain
			// counts on, is made when first needed.
			struct {
				std::uint32_t nesting = 0;
				std::uint32_t depth = 0;
				pod::DocumentChain continued;
			} documents;
			bool deleted = false;
			// What the entity's document, read from its file, holds of the decoded assets' budget
			// for as long as the entity lives.
			std::shared_ptr<zy::decoded::Charge> held;
			// With `track`, the position is the parent's plus this offset.
			pod::Transform<float> transform;
			bool track = false;

			void serialize(zy::Entity& entity, zy::Serializer& document);
			void deserialize(zy::Entity& entity, zy::Serializer& document);
		};

		static void attach(zy::Entity& entity);
		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity& entity);
		static void destroy(zy::Entity& entity);
	};
}
