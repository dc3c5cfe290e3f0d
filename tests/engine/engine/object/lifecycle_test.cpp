// Many entities through their whole life: built in trees, given components that own memory and
// hooks of their own and shared ones, queued for deletion and collected. AddressSanitizer checks
// at exit that nothing leaked; the hook registry must end as it began.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/json.h>

namespace {
	struct Label {
		std::string text;
		std::vector<int> values;
	};

	std::size_t buildAndCollect(std::size_t entities, std::size_t perTree, int& calls) {
		zy::Scene& scene = zy::instantiator::instantiate<zy::Scene>();
		scene.initialize();
		zy::scene::scenes.push_back(&scene);

		zy::Entity* root = nullptr;
		for (std::size_t i = 0; i < entities; ++i) {
			zy::Entity& entity = zy::instantiator::instantiate<zy::Entity>();
			if (i % perTree == 0) {
				root = &entity;
				scene.addChild(entity);
			} else {
				root->addChild(entity);
			}
			entity.initialize();
			entity.setName("entity " + std::to_string(i));
			entity.getComponent<ext::json::Value>() = ext::json::Value{{"index", i}, {"tags", {"a", "b", "c"}}};
			entity.addComponent(Label{"label of a reasonably long name " + std::to_string(i), {1, 2, 3}});
			entity.addHook("test:Own.%UID%", [&calls] { ++calls; });
			entity.addHook("test:Shared", [&calls](ext::json::Value&) { ++calls; });
			if (i % 1000 == 0) entity.queueHook("test:Own.%UID%", ext::json::Value{{"pending", true}}, 60.0f);
		}

		// A scene change: the scene and its tree are queued, the stack emptied, then collected.
		scene.queueDeletion();
		zy::scene::scenes.pop_back();
		return zy::instantiator::collect();
	}
}

TEST(Lifecycle, HundredThousandEntitiesLeaveNothingBehind) {
	constexpr std::size_t entities = 100'000;
	const std::size_t hookNames = zy::hooks.size();
	int calls = 0;

	// A second, smaller round shows the registries start over from where they were.
	for (std::size_t count : {entities, std::size_t(1000)}) {
		EXPECT_EQ(buildAndCollect(count, 1000, calls), count + 1) << count;
		EXPECT_EQ(zy::instantiator::count(), 0u);
		EXPECT_EQ(zy::hooks.size(), hookNames);
		EXPECT_FALSE(zy::hooks.exists("test:Shared"));
	}
	EXPECT_TRUE(zy::hooks.call("test:Shared", ext::json::Value{}).empty());
	EXPECT_EQ(calls, 0);
}
