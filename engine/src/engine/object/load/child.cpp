#include "document.h"

#include <zy/engine/object/instantiator.h>
#include <zy/ext/json/walk.h>
#include <zy/utils/io/log.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	std::string typeOf(const ext::json::Value& document) {
		const auto& type = zy::document::member(document, "type");
		return type.is_string() && !type.get<std::string>().empty() ? type.get<std::string>() : "Object";
	}
}

namespace {
	// Far beyond any hand-made nesting: a document listing itself is refused before it nests.
	constexpr std::uint32_t maximumNesting = 32;

	// The child a document that cannot be had still gives: an empty "Object", marked as failed.
	zy::Entity& failedChild(zy::Entity& parent, bool initialize) {
		zy::Entity& child = *zy::instantiator::instantiate("Object");
		parent.addChild(child);
		child.getComponent<Metadata>().loadFailed = true;
		if (initialize) child.initialize();
		return child;
	}

	// A document read from a file holds what it decoded to for as long as its entity lives: that
	// is taken from the decoded assets' budget, or the document is refused (one ERROR naming it).
	bool chargeDocument(const zy::Serializer& document, std::shared_ptr<zy::decoded::Charge>& held) {
		const auto& source = zy::document::member(document, "source");
		if (!source.is_string()) return true;
		held = std::make_shared<zy::decoded::Charge>();
		const std::string refusal = zy::decoded::take(*held, ext::json::heldBytes(document));
		if (refusal.empty()) return true;
		ZY_LOG_ERROR("Failed to load {}: {}", source.get<std::string>(), refusal);
		return false;
	}

	// A new child of `parent` from the document, `nesting` document-asset links below the entity
	// where its chain began, or beginning one that continues `continued` (both set before its
	// own document assets are loaded).
	zy::Entity& attach(zy::Entity& parent, const zy::Serializer& document, bool initialize, std::uint32_t nesting,
		const zy::document::Chain* continued = nullptr) {
		std::shared_ptr<zy::decoded::Charge> held;
		if (!chargeDocument(document, held)) return failedChild(parent, initialize);
		zy::Entity& child = *zy::instantiator::instantiate(typeOf(document));
		parent.addChild(child);
		child.getComponent<Metadata>().held = std::move(held);
		child.getComponent<Metadata>().documents.nesting = nesting;
		if (continued) zy::document::continueChain(child, *continued);
		if (zy::document::member(document, "ignore").as<bool>()) return child;
		if (!child.load(document)) {
			if (zy::Entity::assertionLoad) ZY_LOG_ERROR("Failed to load JSON: {}", ext::json::printable(document));
			else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
			child.getComponent<Metadata>().loadFailed = true;
		}
		if (initialize) child.initialize();
		return child;
	}

	// The load a chain counts on, given where it began: the one it continues, or one begun
	// there. Only the thread making the chain's entities asks, so it is made without a lock.
	const std::shared_ptr<pod::DocumentLoad>& loadOf(zy::Entity& origin) {
		auto& load = origin.getComponent<Metadata>().documents.continued.load;
		if (!load) load = std::make_shared<pod::DocumentLoad>();
		return load;
	}

	// Whether the load may take one more document, one link below a document `nesting` links
	// below its first; counts it when it may. `document` begins the ERROR of a refusal, given
	// once per load and reason.
	bool admit(pod::DocumentLoad& load, std::uint32_t nesting, const std::string& document) {
		if (nesting >= maximumNesting) {
			if (!load.nestingReported.exchange(true)) ZY_LOG_ERROR("{} skipped: documents nested more than {} deep", document, maximumNesting);
			return false;
		}
		// The main thread and loader threads may take documents into one load at once.
		std::uint64_t made = load.children.load();
		do {
			if (made >= zy::Entity::maxDocumentChildren) {
				if (!load.capReported.exchange(true))
					ZY_LOG_ERROR("{} skipped, and every further one of this load: it made {} document children, the most allowed", document, made);
				return false;
			}
		} while (!load.children.compare_exchange_weak(made, made + 1));
		return true;
	}
}

// The file itself, not its name: a symbolic link, a hard link or a folder link to a document on
// the chain leads to the same device and inode. A file that cannot be looked at is compared by
// its name, anchored at the working directory with "." and ".." taken out.
std::string zy::document::fileKey(const std::string& filename) {
	struct stat file {};
	if (::stat(filename.c_str(), &file) == 0) return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
	std::error_code ec;
	const auto anchored = std::filesystem::absolute(filename, ec);
	return (ec ? std::filesystem::path(filename) : anchored).lexically_normal().string();
}

zy::document::Chain zy::document::chainOf(zy::Entity& entity) {
	Chain chain;
	zy::Entity* at = &entity;
	for (;; at = &at->getParent()) {
		const auto& metadata = at->getComponent<Metadata>();
		if (!metadata.source.empty()) chain.files.push_back(fileKey(metadata.source));
		if (metadata.documents.nesting == 0 || !at->hasParent()) break;
	}
	// `at` is where the chain began.
	const auto& documents = at->getComponent<Metadata>().documents;
	chain.files.insert(chain.files.end(), documents.continued.files.begin(), documents.continued.files.end());
	chain.nesting = documents.depth + entity.getComponent<Metadata>().documents.nesting;
	chain.load = loadOf(*at);
	return chain;
}

bool zy::document::refusedAsCycle(const Chain& chain, const std::string& filename, const std::string& document) {
	const std::string key = fileKey(filename);
	if (std::find(chain.files.begin(), chain.files.end(), key) == chain.files.end()) return false;
	// A document listed several times, or fanned out, meets the same refusal on many branches
	// at once, on the main thread and on loader threads.
	bool first = false;
	{
		auto& load = *chain.load;
		std::lock_guard lock(load.cyclesLock);
		if (std::find(load.cyclesReported.begin(), load.cyclesReported.end(), key) == load.cyclesReported.end()) {
			load.cyclesReported.push_back(key);
			first = true;
		}
	}
	if (first) ZY_LOG_ERROR("{} skipped: it is already being loaded on this chain of documents (a document cycle)", document);
	return true;
}

void zy::document::continueChain(zy::Entity& entity, const Chain& chain) {
	auto& documents = entity.getComponent<Metadata>().documents;
	documents.continued = chain;
	documents.depth = chain.nesting + 1;
}

bool zy::document::admitChained(const Chain& chain, const std::string& document) {
	return admit(*chain.load, chain.nesting, document);
}

bool zy::document::admitAssetChild(zy::Entity& parent, const std::string& filename) {
	const Chain chain = chainOf(parent);
	const std::string document = "Document asset " + filename;
	return !refusedAsCycle(chain, filename, document) && admit(*chain.load, chain.nesting, document);
}

zy::Entity& zy::document::loadAssetChild(zy::Entity& parent, const zy::Serializer& document, bool initialize) {
	return attach(parent, document, initialize, parent.getComponent<Metadata>().documents.nesting + 1);
}

zy::Entity& zy::Entity::loadChild(const zy::Serializer& document, bool initialize) {
	return attach(*this, document, initialize, 0);
}

namespace {
	// A file that cannot be read still gives one child: an empty "Object", marked as failed.
	zy::Entity& childFromFile(zy::Entity& parent, const std::string& path, bool initialize, const zy::document::Chain* continued) {
		const std::string filename = parent.resolveURI(path);
		zy::Serializer document;
		if (!filename.empty() && document.readFromFile(filename)) {
			zy::document::stampSource(document, filename);
			return attach(parent, document, initialize, 0, continued);
		}
		if (zy::Entity::assertionLoad) ZY_LOG_ERROR("Failed to load file: {}", filename.empty() ? path : filename);
		else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
		return failedChild(parent, initialize);
	}
}

zy::Entity& zy::document::loadChainedChild(zy::Entity& parent, const std::string& filename, const Chain& chain) {
	return childFromFile(parent, filename, false, &chain);
}

zy::Entity& zy::Entity::loadChild(const std::string& path, bool initialize) {
	return childFromFile(*this, path, initialize, nullptr);
}

zy::Entity* zy::Entity::loadChildPointer(const zy::Serializer& document, bool initialize) {
	return &loadChild(document, initialize);
}

zy::Entity* zy::Entity::loadChildPointer(const std::string& path, bool initialize) {
	return &loadChild(path, initialize);
}

zy::Entity::uid_t zy::Entity::loadChildUid(const zy::Serializer& document, bool initialize) {
	return loadChild(document, initialize).getUid();
}

zy::Entity::uid_t zy::Entity::loadChildUid(const std::string& path, bool initialize) {
	return loadChild(path, initialize).getUid();
}
