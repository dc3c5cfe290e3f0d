#include <gtest/gtest.h>

#include <array>
#include <optional>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/transform_link.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/camera/camera.h>

namespace {
	using Transform = pod::Transform<float>;

	Transform& transformOf(zy::Entity& entity) { return entity.getComponent<Transform>(); }

	class TransformLink : public ::testing::Test {
	protected:
		void TearDown() override {
			zy::scene::scenes.clear();
			EXPECT_EQ(zy::transformLink::count(), 0u) << "the ends forgot every link";
		}
	};
}

TEST_F(TransformLink, AReferenceNeverOutlivesWhatItNames) {
	enum class End { Named, Holder, Both };
	for (End end : {End::Named, End::Holder, End::Both}) {
		std::optional<zy::Entity> holder(std::in_place), named(std::in_place);
		Transform& slot = transformOf(*holder);
		zy::transformLink::point(&*holder, slot, &*named, transformOf(*named));
		// A camera's transform is a slot of its entity too.
		Transform& view = holder->getComponent<zy::Camera>().getTransform();
		zy::transformLink::point(&*holder, view, &*named, named->getComponent<zy::Camera>().getTransform());
		ASSERT_EQ(zy::transformLink::count(), 2u);
		if (end == End::Holder || end == End::Both) holder.reset();
		if (end == End::Named || end == End::Both) named.reset();
		if (holder) {
			EXPECT_EQ(slot.reference, nullptr);
			EXPECT_EQ(view.reference, nullptr);
		}
		holder.reset();
		named.reset();
	}

	// One pointed elsewhere by hand keeps what it points at when the entity it named ends.
	zy::Entity holder, other;
	std::optional<zy::Entity> named(std::in_place);
	zy::transformLink::point(&holder, transformOf(holder), &*named, transformOf(*named));
	transformOf(holder).reference = &transformOf(other);
	named.reset();
	EXPECT_EQ(transformOf(holder).reference, &transformOf(other));
	zy::transformLink::forget(transformOf(holder));
}

TEST_F(TransformLink, AReferenceToTheParentFollowsItsEntityThroughMoves) {
	zy::Entity child, follower;
	std::optional<zy::Entity> first(std::in_place), second(std::in_place);
	first->addChild(child);
	first->addChild(follower);
	zy::transformLink::point(&child, transformOf(child), &*first, transformOf(*first), true);
	// Another kind of reference to the parent stays where it points.
	zy::transformLink::point(&follower, transformOf(follower), &*first, transformOf(*first));

	second->addChild(child);
	second->addChild(follower);
	EXPECT_EQ(transformOf(child).reference, &transformOf(*second));
	EXPECT_EQ(transformOf(follower).reference, &transformOf(*first));
	first.reset();
	EXPECT_EQ(transformOf(child).reference, &transformOf(*second)) << "the former parent's end does not touch it";
	EXPECT_EQ(transformOf(follower).reference, nullptr);

	// Taken out, it still refers to the parent it had until that one ends.
	second->removeChild(child);
	EXPECT_EQ(transformOf(child).reference, &transformOf(*second));
	second.reset();
	EXPECT_EQ(transformOf(child).reference, nullptr);
}

TEST_F(TransformLink, CopiesAndRecordsLetGoWithWhatTheyName) {
	zy::Entity holder;
	std::optional<zy::Entity> named(std::in_place);
	zy::transformLink::point(&holder, transformOf(holder), &*named, transformOf(*named));
	// A copy a script keeps is its own holder.
	Transform copy = transformOf(holder);
	zy::transformLink::copied(transformOf(holder), &copy, copy);
	named.reset();
	EXPECT_EQ(copy.reference, nullptr);

	// Transforms that follow nodes of a record the owner holds let go when it replaces the record.
	zy::Entity owner, a, b;
	std::array<Transform, 4> record{};
	zy::transformLink::point(&a, transformOf(a), &owner, record[1]);
	zy::transformLink::point(&b, transformOf(b), &owner, transformOf(owner));
	zy::transformLink::released(&owner, record.data(), sizeof(record));
	EXPECT_EQ(transformOf(a).reference, nullptr);
	EXPECT_EQ(transformOf(b).reference, &transformOf(owner));
	zy::transformLink::forget(transformOf(b));
}
