#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

#include <zy/engine/object/transform_link.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/bind/reference.h>
#include <zy/ext/lua/usertypes/object.h>
#include <zy/utils/static/initialization.h>

#include "values.h"

// The script type Transform. Its reference to a parent is a plain pointer: when the parent is
// a value the script owns, the link also keeps that value from the collector.
namespace binds::transform {
	using Transform = pod::Transform<float>;
	using Vector = pod::Vector3f;
	using Quaternion = pod::Vector4f;
	using ext::lua::values::give;
	using ext::lua::usertype::check;

	// Transform address -> the script value its reference points at; used under the state's lock.
	std::unordered_map<const Transform*, ext::lua::Reference>& pins() {
		static auto* map = new std::unordered_map<const Transform*, ext::lua::Reference>;
		return *map;
	}
	void unpin(const Transform& transform) {
		auto& map = pins();
		if (auto found = map.find(&transform); found != map.end()) {
			// Released after the entry is gone: releasing may collect and reach this map again.
			ext::lua::Reference released = std::move(found->second);
			map.erase(found);
		}
	}

	int make(lua_State* L) { return ext::lua::values::giveTransform(L, Transform{}); }

	template <auto Member>
	int get(lua_State* L) { return ext::lua::values::viewOfFirst(L, check<Transform>(L, 1).*Member); }
	template <auto Member>
	int set(lua_State* L) {
		using Field = std::remove_reference_t<decltype(std::declval<Transform&>().*Member)>;
		check<Transform>(L, 1).*Member = check<Field>(L, 2);
		return 0;
	}

	int getModel(lua_State* L) { return give(L, zy::transform::model(check<Transform>(L, 1))); }
	int lookAt(lua_State* L) {
		const Transform& self = check<Transform>(L, 1);
		Transform copy = self;
		zy::transform::lookAt(copy, check<Vector>(L, 2));
		return ext::lua::values::giveTransform(L, copy, &self);
	}
	int unreference(lua_State* L) {
		Transform& self = check<Transform>(L, 1);
		zy::transformLink::forget(self);
		self.reference = nullptr;
		unpin(self);
		return 0;
	}

	// What ends the transform at `index`, for a link into an entity: the entity it is a part of, or
	// the script's own value; null for a part of another script value, whose end nothing hears of.
	const void* holderOf(lua_State* L, int index, const Transform& self) {
		const pod::LuaBox* box = ext::lua::usertype::to(L, index, zy::typeKey<Transform>());
		if (!box) return nullptr;
		if (zy::Entity* entity = ext::lua::object::viewed(*box)) return entity;
		return box->object == &self && box->destroy ? &self : nullptr;
	}
	// The entity whose storage the transform at `index` is, when it lives.
	zy::Entity* ownerOf(lua_State* L, int index) {
		const pod::LuaBox* box = ext::lua::usertype::to(L, index, zy::typeKey<Transform>());
		return box ? ext::lua::object::viewed(*box) : nullptr;
	}
	// A chain that came back to the transform would make every walk up the chain endless, so
	// such a link is refused; a transform may still name itself, which ends its chain. So is a
	// link that would make a chain longer than `longestChain`: the look up the chain stays short
	// however many links a script makes, where looking all the way up from each new link would
	// cost the square of the chain's length.
	constexpr std::uint64_t longestChain = 1024;

	int setReference(lua_State* L) {
		Transform& self = check<Transform>(L, 1);
		Transform& parent = check<Transform>(L, 2);
		if (&parent != &self) {
			const Transform* link = &parent;
			for (std::uint64_t links = 1;; ++links) {
				if (link == &self) return ext::lua::stack::raise(L, "setReference: the reference would make a cycle");
				if (zy::transform::detail::isLast(*link)) break;
				if (links == longestChain)
					return ext::lua::stack::raise(L, fmt::format("setReference: the chain of references would be longer than {} links", longestChain));
				link = link->reference;
			}
		}
		unpin(self);
		// A transform of an entity that may go first is linked, so that its end empties the reference.
		const void* holder = holderOf(L, 1, self);
		zy::Entity* owner = ownerOf(L, 2);
		if (holder && owner) {
			zy::transformLink::point(holder, self, owner, parent);
		} else {
			zy::transformLink::forget(self);
			self.reference = &parent;
		}
		pins().emplace(&self, ext::lua::Reference(L, 2));
		return 0;
	}
	int getReference(lua_State* L) {
		const Transform& self = check<Transform>(L, 1);
		const Transform& copied = self.reference ? *self.reference : self;
		return ext::lua::values::giveTransform(L, copied, &copied);
	}
	int reorient(lua_State* L) {
		const Transform& self = check<Transform>(L, 1);
		Transform copy = self;
		return ext::lua::values::giveTransform(L, zy::transform::reorient(copy), &self);
	}
	int flatten(lua_State* L) { return ext::lua::values::giveTransform(L, zy::transform::flatten(check<Transform>(L, 1))); }

	int rotate(lua_State* L) {
		Transform& self = check<Transform>(L, 1);
		Quaternion q;
		switch (ext::lua::values::argumentsAfterFirst(L)) {
			case 1: q = check<Quaternion>(L, 2); break;
			case 2: q = zy::quaternion::axisAngle(check<Vector>(L, 2), ext::lua::values::single(L, 3)); break;
			default: return 0;
		}
		self.orientation = zy::vector::normalize(zy::quaternion::multiply(self.orientation, q));
		zy::transform::reorient(self);
		return 0;
	}
	int move(lua_State* L) {
		Transform& self = check<Transform>(L, 1);
		switch (ext::lua::values::argumentsAfterFirst(L)) {
			case 1: self.position = zy::vector::add(self.position, check<Vector>(L, 2)); break;
			case 2: {
				const Vector& step = check<Vector>(L, 2);
				self.position = zy::vector::add(self.position, zy::vector::multiply(step, ext::lua::values::single(L, 3)));
				break;
			}
			default: break;
		}
		return 0;
	}

	void declare() {
		const auto name = [](const char* member) { return ext::lua::sanitize(std::string("pod::Transform<>::") + member); };
		ext::lua::Usertype::of<Transform>(ext::lua::state.get(), ext::lua::sanitize("pod::Transform<>"))
			.method("new", make)
			.field(name("position").c_str(), get<&Transform::position>, set<&Transform::position>)
			.field(name("scale").c_str(), get<&Transform::scale>, set<&Transform::scale>)
			.field(name("up").c_str(), get<&Transform::up>, set<&Transform::up>)
			.field(name("right").c_str(), get<&Transform::right>, set<&Transform::right>)
			.field(name("forward").c_str(), get<&Transform::forward>, set<&Transform::forward>)
			.field(name("orientation").c_str(), get<&Transform::orientation>, set<&Transform::orientation>)
			.field(name("model").c_str(), get<&Transform::model>, set<&Transform::model>)
			.method("getModel", getModel)
			.method("lookAt", lookAt)
			.method("unreference", unreference)
			.method("setReference", setReference)
			.method("getReference", getReference)
			.method("reorient", reorient)
			.method("flatten", flatten)
			.method("rotate", rotate)
			.method("move", move);
	}
}

int ext::lua::values::giveTransform(lua_State* L, const pod::Transform<float>& transform, const pod::Transform<float>* source) {
	pod::Transform<float>& made = usertype::push<pod::Transform<float>>(L, transform);
	usertype::to(L, -1, zy::typeKey<pod::Transform<float>>())->destroy = [](void* object) {
		const auto& transform = *static_cast<pod::Transform<float>*>(object);
		zy::transformLink::forget(transform);
		binds::transform::unpin(transform);
	};
	if (source) {
		copyReferencePin(*source, made);
		zy::transformLink::copied(*source, &made, made);
	}
	return 1;
}

void ext::lua::values::copyReferencePin(const pod::Transform<float>& from, const pod::Transform<float>& to) {
	if (&from == &to) return;
	binds::transform::unpin(to);
	if (!to.reference || from.reference != to.reference) return;
	auto& map = binds::transform::pins();
	if (auto found = map.find(&from); found != map.end()) map.emplace(&to, found->second);
}

int ext::lua::values::noMatchingCall(lua_State* L) {
	return stack::raise(L, "sol: no matching function call takes this number of arguments and the specified types");
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::transform::declare); });
