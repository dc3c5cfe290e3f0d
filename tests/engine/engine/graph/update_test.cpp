// The instance refresh: every instance of the storage takes its entity's world matrix once a
// frame, keeping the last one as its previous, and forgets entities that are gone.
#include "process_fixture.h"

namespace {
	class GraphUpdate : public graphtest::ProcessFixture {
	protected:
		// The graph processed, started and hung under a new entity of the scene, as the graph
		// behavior does with a loaded graph.
		zy::Entity& hang(pod::Graph& graph) {
			zy::Entity& holder = scene().loadChild(zy::Serializer(ext::json::Value{{"name", "Holder"}}), true);
			process(graph);
			graph.root.entity->getComponent<pod::Transform<float>>().reference = &holder.getComponent<pod::Transform<float>>();
			zy::graph::initialize(graph);
			holder.addChild(*graph.root.entity);
			// The scene's tree holds it now.
			roots.pop_back();
			return holder;
		}
	};
}

TEST_F(GraphUpdate, InstancesFollowTheirEntitiesOnceAFrame) {
	scene();
	auto& storage = zy::graph::targetStorage();
	auto first = meshGraph(storage, "first", {4}, {0});
	auto second = meshGraph(storage, "second", {4}, {0});
	zy::Entity& a = hang(first);
	zy::Entity& b = hang(second);
	const auto& moving = graphtest::at(storage.instances, first.instances.front());
	const auto& resting = graphtest::at(storage.instances, second.instances.front());

	++zy::time::frame;
	a.getComponent<pod::Transform<float>>().position = {5, 0, 0};
	// Each graph entity's update runs in the frame; the storage refreshes once.
	zy::graph::update(first);
	zy::graph::update(second);
	EXPECT_FLOAT_EQ(moving.model[12], 5.0f) << "the root hangs under its entity now";
	EXPECT_FLOAT_EQ(moving.previous[12], 0.0f) << "a second graph's update keeps the motion";
	++zy::time::frame;
	zy::graph::update(second);
	EXPECT_FLOAT_EQ(moving.previous[12], 5.0f);

	// An entity that is gone is looked up without adding entries: the numbers stay as they are.
	b.queueDeletion();
	zy::instantiator::collect();
	const auto entities = storage.entities.keys.size();
	storage.instances.at(second.instances.front()).model[12] = 7.0f;
	++zy::time::frame;
	zy::graph::update(first);
	EXPECT_FLOAT_EQ(resting.model[12], 7.0f) << "its entity was collected: the model stays";
	auto kept = resting.model;
	kept[12] = 9.0f;
	storage.instances.at(second.instances.front()).model = kept;
	storage.instances.at(second.instances.front()).objectID = 1000;
	++zy::time::frame;
	zy::graph::update(first);
	EXPECT_FLOAT_EQ(resting.model[12], 9.0f) << "no entity: the model stays";
	EXPECT_EQ(storage.entities.keys.size(), entities);
	EXPECT_EQ(storage.entities.map.size(), entities);
}
