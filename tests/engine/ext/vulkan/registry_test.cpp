#include <gtest/gtest.h>

#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>

namespace {
	namespace vk = ext::vulkan;

	// The registry as the library left it is put back after each test; the modes here are the
	// test's own and never touch a GPU.
	class RenderRegistry : public ::testing::Test {
	protected:
		std::vector<vk::RenderMode*> savedModes;
		zy::stl::unordered_map<std::string, vk::RenderMode*> savedMap;
		bool savedRebuild = false;

		void SetUp() override {
			savedModes.assign(vk::renderModes.begin(), vk::renderModes.end());
			savedMap = vk::renderModesMap;
			savedRebuild = vk::states::rebuild;
			vk::renderModes.clear();
			vk::renderModesMap.clear();
			// Edited by hand: whoever remembered a mode found in the table must look again.
			vk::registry::changed();
		}
		void TearDown() override {
			vk::renderModes.assign(savedModes.begin(), savedModes.end());
			vk::renderModesMap = savedMap;
			vk::registry::changed();
			vk::states::rebuild = savedRebuild;
		}

		static std::vector<std::string> names(const std::vector<vk::RenderMode*>& modes) {
			std::vector<std::string> result;
			for (auto* mode : modes) result.push_back(mode->getName() + "/" + mode->getType());
			return result;
		}
	};
}

TEST_F(RenderRegistry, FramesRunOtherNamesThenGuiThenTheUnnamedModeThenTheSwapchain) {
	vk::BaseRenderMode swapchain;
	swapchain.metadata.name = "Swapchain";
	vk::RenderMode gui, main, shadow, shadow2;
	vk::renderModes.push_back(&swapchain);
	vk::addRenderMode(&gui, "Gui");
	vk::addRenderMode(&main, "");
	vk::addRenderMode(&shadow, "Shadow");
	vk::addRenderMode(&shadow2, "Shadow");
	vk::renderModes.push_back(&gui);  // listed twice, drawn once
	EXPECT_EQ(names(vk::fetchRenderModes()),
		(std::vector<std::string>{"Shadow/", "Shadow/", "Gui/", "/", "Swapchain/Swapchain"}));
	EXPECT_TRUE(vk::states::rebuild);
}

TEST_F(RenderRegistry, LookupsFallBackAsDocumented) {
	EXPECT_EQ(vk::getRenderMode("anything", true), nullptr);

	// Right after load: the unnamed swapchain mode is the only, and the last unnamed, mode.
	vk::BaseRenderMode swapchain;
	vk::renderModes.push_back(&swapchain);
	EXPECT_EQ(vk::getRenderMode("anything", true), &swapchain);

	swapchain.metadata.name = "Swapchain";
	vk::DeferredRenderMode deferred;
	vk::RenderTargetRenderMode target;
	vk::addRenderMode(&target, "Shadow");
	struct Case {
		const char* name;
		bool byName;
		vk::RenderMode* expected;
	};
	// No unnamed mode: the first of the ordered list.
	for (const Case& c : {Case{"Shadow", true, &target}, Case{"nobody", true, &target}, Case{"Swapchain", false, &swapchain},
			 Case{"RenderTarget", false, &target}, Case{"Deferred", false, &target}})
		EXPECT_EQ(vk::getRenderMode(c.name, c.byName), c.expected) << c.name;

	vk::addRenderMode(&deferred, "");
	for (const Case& c : {Case{"nobody", true, &deferred}, Case{"Deferred", true, &deferred}, Case{"Deferred", false, &deferred}})
		EXPECT_EQ(vk::getRenderMode(c.name, c.byName), c.expected) << c.name;

	// A name lookup also compares types.
	EXPECT_TRUE(vk::hasRenderMode("Deferred", true));
	EXPECT_TRUE(vk::hasRenderMode("Shadow", true));
	EXPECT_FALSE(vk::hasRenderMode("Shadow", false));
	EXPECT_FALSE(vk::hasRenderMode("nobody", true));
	EXPECT_EQ(vk::getRenderModes(std::vector<std::string>{"RenderTarget", "Swapchain"}, false),
		(std::vector<vk::RenderMode*>{&target, &swapchain}));
	EXPECT_TRUE(vk::getRenderModes("nobody", true).empty());
}

TEST_F(RenderRegistry, TwoModesOfOneNameShareTheMapEntry) {
	auto* first = new vk::RenderMode;
	vk::RenderMode second;
	vk::addRenderMode(first, "Twin");
	vk::addRenderMode(&second, "Twin");
	EXPECT_EQ(vk::renderModes.size(), 2u);
	EXPECT_EQ(vk::getRenderModes("Twin", true), (std::vector<vk::RenderMode*>{&second}));
	EXPECT_EQ(vk::getRenderModes(std::vector<std::string>{"Twin"}, true), (std::vector<vk::RenderMode*>{first, &second}));

	vk::states::rebuild = false;
	vk::removeRenderMode(first, true);
	EXPECT_TRUE(vk::states::rebuild);
	EXPECT_EQ(vk::renderModes.size(), 1u);
	EXPECT_EQ(vk::renderModesMap.count("Twin"), 0u);
	vk::removeRenderMode(nullptr, true);
}

// The order is kept between calls: every change it depends on must show in the next one.
TEST_F(RenderRegistry, TheOrderFollowsTheSceneTheNamesAndTheListedModes) {
	vk::BaseRenderMode swapchain;
	swapchain.metadata.name = "Swapchain";
	vk::renderModes.push_back(&swapchain);
	zy::Entity& scene = zy::scene::loadScene("Modes", zy::Serializer(ext::json::Value{{"name", "Modes"}}));
	zy::Entity& holder = *zy::instantiator::instantiate("Entity");
	scene.addChild(holder);
	holder.initialize();
	using Names = std::vector<std::string>;
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Swapchain/Swapchain"}));

	// A mode component made on an entity already listed joins.
	auto& target = holder.getComponent<vk::RenderTargetRenderMode>();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"/RenderTarget", "Swapchain/Swapchain"}));
	EXPECT_EQ(vk::getRenderMode("nobody", true), &target) << "the last unnamed mode";
	// Renamed, it moves to the front and is no longer the unnamed fallback.
	target.metadata.name = "Shadow";
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Shadow/RenderTarget", "Swapchain/Swapchain"}));
	EXPECT_EQ(vk::getRenderMode("nobody", true), &target) << "the first mode";
	EXPECT_EQ(vk::getRenderMode("Shadow", true), &target);

	// Listed by hand, without the registry's calls.
	vk::RenderMode gui;
	gui.metadata.name = "Gui";
	vk::renderModes.push_back(&gui);
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Shadow/RenderTarget", "Gui/", "Swapchain/Swapchain"}));
	vk::renderModes.pop_back();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Shadow/RenderTarget", "Swapchain/Swapchain"}));

	// An entity that leaves the scene's list takes its mode along; a new scene brings its own.
	scene.removeChild(holder);
	zy::scene::invalidateGraphs();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Swapchain/Swapchain"}));
	scene.addChild(holder);
	zy::scene::invalidateGraphs();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Shadow/RenderTarget", "Swapchain/Swapchain"}));
	zy::Entity& next = zy::scene::loadScene("Next", zy::Serializer(ext::json::Value{{"name", "Next"}}));
	next.getComponent<vk::DeferredRenderMode>();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"/Deferred", "Swapchain/Swapchain"}));
	EXPECT_TRUE(vk::hasRenderMode("Deferred", false));
	EXPECT_FALSE(vk::hasRenderMode("RenderTarget", false));

	// A thread reads the entity list as of the last rebuild and keeps its own order.
	std::vector<std::string> elsewhere;
	std::thread([&] { elsewhere = names(vk::fetchRenderModes()); }).join();
	EXPECT_EQ(elsewhere, (Names{"/Deferred", "Swapchain/Swapchain"}));

	// A thread that keeps its order between calls follows what the main thread changed since:
	// an entity joining with a mode, and a rename.
	std::binary_semaphore asked{0}, changed{0};
	std::thread reader([&] {
		elsewhere = names(vk::fetchRenderModes());
		asked.release();
		changed.acquire();
		elsewhere = names(vk::fetchRenderModes());
		asked.release();
		changed.acquire();
		elsewhere = names(vk::fetchRenderModes());
	});
	asked.acquire();
	zy::Entity& late = *zy::instantiator::instantiate("Entity");
	next.addChild(late);
	late.initialize();
	late.getComponent<vk::RenderTargetRenderMode>();
	zy::scene::invalidateGraphs();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"/Deferred", "/RenderTarget", "Swapchain/Swapchain"}));
	changed.release();
	asked.acquire();
	EXPECT_EQ(elsewhere, (Names{"/Deferred", "/RenderTarget", "Swapchain/Swapchain"}));
	late.getComponent<vk::RenderTargetRenderMode>().metadata.name = "Shadow";
	changed.release();
	reader.join();
	EXPECT_EQ(elsewhere, (Names{"Shadow/RenderTarget", "/Deferred", "Swapchain/Swapchain"}));

	zy::scene::destroy();
	zy::instantiator::collect();
	EXPECT_EQ(names(vk::fetchRenderModes()), (Names{"Swapchain/Swapchain"}));
}

TEST_F(RenderRegistry, EachThreadHasItsOwnCurrentMode) {
	vk::RenderMode mode;
	EXPECT_EQ(vk::getCurrentRenderMode(), nullptr);
	vk::setCurrentRenderMode(&mode);
	vk::RenderMode* seenElsewhere = &mode;
	std::thread([&] { seenElsewhere = vk::getCurrentRenderMode(); }).join();
	EXPECT_EQ(seenElsewhere, nullptr);
	EXPECT_EQ(vk::getCurrentRenderMode(), &mode);
	vk::setCurrentRenderMode(nullptr);
}

// Updates remember the mode their descriptor names: after every change to the registry the
// remembered answer must be the one a fresh look-up gives.
TEST_F(RenderRegistry, ARememberedModeAnswersLikeAFreshLookUp) {
	vk::RenderMode unnamed, first, second;
	vk::addRenderMode(&unnamed, "");
	vk::registry::ModeMemo memo;
	struct Step {
		const char* what;
		std::function<void()> change;
		const char* name;
	};
	const std::vector<Step> steps{
		{"found in the table", [&] { vk::addRenderMode(&first, "Shadow"); }, "Shadow"},
		{"asked again", [] {}, "Shadow"},
		{"taken out without being freed", [&] { vk::removeRenderMode(&first, false); }, "Shadow"},
		{"another mode under the name", [&] { vk::addRenderMode(&second, "Shadow"); }, "Shadow"},
		{"another name", [] {}, "nobody"},
		{"the name's last mode taken out", [&] { vk::removeRenderMode(&second, false); }, "Shadow"},
	};
	for (const auto& step : steps) {
		step.change();
		EXPECT_EQ(vk::getRenderMode(step.name, memo), vk::getRenderMode(step.name, true)) << step.what;
	}
	EXPECT_EQ(vk::getRenderMode("Shadow", memo), &unnamed) << "a name nobody has falls back to the unnamed mode";
}
