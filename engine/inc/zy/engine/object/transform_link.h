#pragma once

#include <cstddef>

#include <zy/utils/math/transform.h>

namespace zy {
	class Entity;
}

// Transforms that refer to a transform something else holds: another entity (its transform
// component, its camera's) or a graph record an entity took in. Such a reference is set here,
// which remembers it, so that it never outlives what it names: the owner's end empties it, and
// the holder's end forgets it. Holders and owners are named by address, and an entity's end
// forgets it before its storage can hold another one. Any thread.
namespace zy::transformLink {
	// Points `slot` at `target`, which `owner` (an entity, or a graph record) holds. `holder` is
	// the entity whose transform `slot` is, or `slot` itself for a transform that is a value of its
	// own (a script's). A holder that is the owner needs no link: only the pointer is set. With
	// `parent`, the slot refers to its holder's parent and keeps doing so as the holder moves in
	// the tree (see `moved`).
	void point(const void* holder, pod::Transform<float>& slot, const void* owner, pod::Transform<float>& target, bool parent = false);
	// `to` took `from`'s reference by a copy: for `holder`, it refers to what `from` refers to
	// under the same link; any other reference `to` has is not tracked.
	void copied(const pod::Transform<float>& from, const void* holder, pod::Transform<float>& to);
	// The slot's reference was emptied or pointed elsewhere by hand, or the slot itself goes.
	void forget(const pod::Transform<float>& slot);
	// The entity was given a new parent: its transform, when it refers to its parent, refers to
	// the new parent's transform from now on.
	void moved(zy::Entity& child, zy::Entity& parent);
	// The owner or holder ends (an entity, or a graph record that goes): every slot still
	// referring to what it holds is emptied, and the links it holds are forgotten.
	void ended(const void* owner);
	// The owner lets go of what lies in `bytes` bytes from `begin` (a graph record it replaces):
	// the slots referring into it are emptied.
	void released(const void* owner, const void* begin, std::size_t bytes);
	// How many links are kept.
	std::size_t count();
}
