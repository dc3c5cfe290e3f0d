#include "document.h"

#include <zy/engine/object/instantiator.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <filesystem>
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

	// A new child of `parent` from the document, `nesting` document-asset links below the load
	// that began its chain, or beginning one that continues `continued` (both set before its own
	// document assets are loaded).
	zy::Entity& attach(zy::Entity& parent, const zy::Serializer& document, bool initialize, std::uint32_t nesting,
		const zy::document::Chain& continued = {}) {
		zy::Entity& child = *zy::instantiator::instantiate(typeOf(document));
		parent.addChild(child);
		child.getComponent<Metadata>().documents.nesting = nesting;
		if (!continued.empty()) zy::document::continueChain(child, continued);
		if (zy::document::member(document, "ignore").as<bool>()) return child;
		if (!child.load(document)) {
			if (zy::Entity::assertionLoad) ZY_LOG_ERROR("Failed to load JSON: {}", ext::json::printable(document));
			else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
			child.getComponent<Metadata>().loadFailed = true;
		}
		if (initialize) child.initialize();
		return child;
	}

	// The entity whose own load began the chain of document assets that `entity` belongs to.
	zy::Entity& chainOrigin(zy::Entity& entity) {
		zy::Entity* at = &entity;
		while (at->getComponent<Metadata>().documents.nesting > 0 && at->hasParent()) at = &at->getParent();
		return *at;
	}

	// Whether the document (its `fileKey`) is being loaded already on the chain `parent` belongs
	// to: it is the file of `parent` or of an entity above it, up to the one where the chain
	// began, or of the chain that one continues. Loading it again would repeat that whole load
	// inside itself.
	bool onChain(zy::Entity& parent, const std::string& key) {
		const auto chain = zy::document::chainOf(parent);
		return std::find(chain.begin(), chain.end(), key) != chain.end();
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
	for (zy::Entity* at = &entity;; at = &at->getParent()) {
		const auto& metadata = at->getComponent<Metadata>();
		if (!metadata.source.empty()) chain.push_back(fileKey(metadata.source));
		if (metadata.documents.nesting == 0 || !at->hasParent()) {
			chain.insert(chain.end(), metadata.documents.continued.begin(), metadata.documents.continued.end());
			return chain;
		}
	}
}

bool zy::document::chained(const Chain& chain, const std::string& filename) {
	return std::find(chain.begin(), chain.end(), fileKey(filename)) != chain.end();
}

void zy::document::continueChain(zy::Entity& entity, const Chain& chain) {
	entity.getComponent<Metadata>().documents.continued = chain;
}

bool zy::document::admitAssetChild(zy::Entity& parent, const std::string& filename) {
	// One ERROR per reason and load (per document, for cycles): a document listed several times
	// meets the same refusal on many branches at once.
	auto& chain = chainOrigin(parent).getComponent<Metadata>().documents;
	if (const std::string name = fileKey(filename); onChain(parent, name)) {
		if (std::find(chain.cyclesReported.begin(), chain.cyclesReported.end(), name) == chain.cyclesReported.end()) {
			ZY_LOG_ERROR("Document asset {} skipped: it is already being loaded on this chain of documents (a document cycle)", filename);
			chain.cyclesReported.push_back(name);
		}
		return false;
	}
	if (parent.getComponent<Metadata>().documents.nesting >= maximumNesting) {
		if (!chain.nestingReported) ZY_LOG_ERROR("Document asset {} skipped: documents nested more than {} deep", filename, maximumNesting);
		chain.nestingReported = true;
		return false;
	}
	if (chain.children >= zy::Entity::maxDocumentChildren) {
		if (!chain.capReported) ZY_LOG_ERROR("Document asset {} skipped, and every further one of this load: it made {} document children, the most allowed", filename, chain.children);
		chain.capReported = true;
		return false;
	}
	++chain.children;
	return true;
}

zy::Entity& zy::document::loadAssetChild(zy::Entity& parent, const zy::Serializer& document, bool initialize) {
	return attach(parent, document, initialize, parent.getComponent<Metadata>().documents.nesting + 1);
}

zy::Entity& zy::Entity::loadChild(const zy::Serializer& document, bool initialize) {
	return attach(*this, document, initialize, 0);
}

namespace {
	// A file that cannot be read still gives one child: an empty "Object", marked as failed.
	zy::Entity& childFromFile(zy::Entity& parent, const std::string& path, bool initialize, const zy::document::Chain& continued) {
		const std::string filename = parent.resolveURI(path);
		zy::Serializer document;
		if (!filename.empty() && document.readFromFile(filename)) {
			zy::document::stampSource(document, filename);
			return attach(parent, document, initialize, 0, continued);
		}
		if (zy::Entity::assertionLoad) ZY_LOG_ERROR("Failed to load file: {}", filename.empty() ? path : filename);
		else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
		zy::Entity& child = *zy::instantiator::instantiate("Object");
		parent.addChild(child);
		child.getComponent<Metadata>().loadFailed = true;
		if (initialize) child.initialize();
		return child;
	}
}

zy::Entity& zy::document::loadChainedChild(zy::Entity& parent, const std::string& filename, const Chain& chain) {
	return childFromFile(parent, filename, false, chain);
}

zy::Entity& zy::Entity::loadChild(const std::string& path, bool initialize) {
	return childFromFile(*this, path, initialize, {});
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
