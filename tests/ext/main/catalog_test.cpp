#include <gtest/gtest.h>

#include <set>
#include <string>

#include <ext/main/catalog.h>
#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/utils/memory/pool.h>

#include "support/setting_reads.h"
#include "support/settings_sweep.h"

using Value = ext::json::Value;

// Each path once, its fallback a JSON value.
TEST(ConfigurationCatalog, EachPathOnceWithAValueAsItsFallback) {
	std::set<std::string_view> paths;
	for (const auto& setting : ext::configuration::catalog()) {
		EXPECT_TRUE(paths.insert(setting.path).second) << setting.path;
		EXPECT_FALSE(Value::parse(setting.fallback, nullptr, false).is_discarded()) << setting.path;
		EXPECT_EQ(ext::configuration::cataloged(setting.path), &setting);
	}
	EXPECT_EQ(ext::configuration::cataloged("engine.graph.made up"), nullptr);
}

// The configuration steps of start-up and of every application read only cataloged keys: on a
// configuration holding all of them, no lookup misses. (The whole run, the host's window keys and
// the behaviors among it, is recorded by GpuSettingsSweep.)
TEST(ConfigurationCatalog, TheConfigurationStepsReadOnlyCatalogedKeys) {
	ext::config = zy::Serializer(Value(test::settingsSweep::configuration()));
	test::SettingReads reads;
	reads.watch(ext::config);
	ext::configuration::applyJsonPreference(ext::config);
	ext::configuration::applyMemoryPools(ext::config);
	ext::load(ext::config);
	ext::configuration::applyRenderer(ext::config);
	ext::configuration::applyLua(ext::config);
	ext::configuration::applySceneArrays();
	EXPECT_EQ(reads.unlisted(), std::set<std::string>{});

	// A key the catalog lacks is seen, on any member of the document.
	ext::configuration::at(ext::config, {"engine", "graph", "made up"});
	ext::configuration::at(ext::config, {"window", "made up"});
	EXPECT_EQ(reads.unlisted(), (std::set<std::string>{"engine.graph.made up", "window.made up"}));
	ext::config = zy::Serializer();
}
