#include <gtest/gtest.h>

#include <set>
#include <string>

#include <ext/main/catalog.h>
#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/utils/memory/pool.h>

#include "support/log_capture.h"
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

// A number past 32 bits in any numeric setting is read as the nearest value the setting holds,
// and a WARNING that names the setting names the number as given: never as a narrower integer
// wrapped or clamped it (2147483647, 4294967295 or 0).
TEST(ConfigurationCatalog, ANumberPast32BitsIsNamedAsGiven) {
	using ext::configuration::Kind;
	const auto fixture = test::settingsSweep::configuration();
	const auto apply = [](const nlohmann::json& document) {
		ext::config = zy::Serializer(Value(document));
		ext::load(ext::config);
		ext::configuration::applyRenderer(ext::config);
		ext::configuration::applySceneArrays();
	};
	for (const auto& setting : ext::configuration::catalog()) {
		if (setting.kind != Kind::number && setting.kind != Kind::rate && setting.kind != Kind::size) continue;
		SCOPED_TRACE(setting.path);
		auto document = fixture;
		test::settingsSweep::at(document, setting.path) = 4294967296ull;
		test::LogCapture log;
		apply(document);
		for (const auto& line : log.lines()) {
			if (line.find("[WARNING]") == std::string::npos || line.find(setting.path) == std::string::npos) continue;
			EXPECT_NE(line.find("4294967296"), std::string::npos) << line;
		}
	}
	apply(fixture);
	ext::config = zy::Serializer();
}
