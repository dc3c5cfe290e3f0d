#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <ext/main/configuration.h>

#include "support/log_capture.h"
#include "support/temporary_folder.h"

using ext::configuration::clamped;
using Value = ext::json::Value;

TEST(ConfigurationValues, NumbersAreClampedIntoTheirSetting) {
	EXPECT_EQ(clamped<std::uint8_t>(Value(300)), 255);
	EXPECT_EQ(clamped<std::uint8_t>(Value(-5)), 0);
	EXPECT_EQ(clamped<std::uint8_t>(Value(4.9)), 4);
	EXPECT_EQ(clamped<std::uint8_t>(Value(-0.5)), 0);
	EXPECT_EQ(clamped<std::uint32_t>(Value(-1)), 0u);
	EXPECT_EQ(clamped<std::uint32_t>(Value(1e12)), UINT32_MAX);
	EXPECT_EQ(clamped<std::int32_t>(Value(-1)), -1);
	EXPECT_EQ(clamped<std::int32_t>(Value(std::uint64_t{1} << 40)), INT32_MAX);
	EXPECT_EQ(clamped<std::int32_t>(Value(-1e30)), INT32_MIN);
	EXPECT_EQ(clamped<std::uint64_t>(Value(-3)), 0u);
	EXPECT_EQ(clamped<std::uint64_t>(Value(1e30)), UINT64_MAX);
	EXPECT_EQ(clamped<std::uint64_t>(Value(UINT64_MAX)), UINT64_MAX);
	EXPECT_EQ(clamped<std::int64_t>(Value(UINT64_MAX)), INT64_MAX);
	EXPECT_EQ(clamped<std::int64_t>(Value(std::nan(""))), 0);
	EXPECT_FLOAT_EQ(clamped<float>(Value(0.25)), 0.25f);
}

TEST(ConfigurationValues, SettingsChangeOnlyForTheirOwnKind) {
	bool flag = true;
	EXPECT_FALSE(ext::configuration::readBoolean(Value(0), flag));
	EXPECT_FALSE(ext::configuration::readBoolean(Value("false"), flag));
	EXPECT_TRUE(flag);
	EXPECT_TRUE(ext::configuration::readBoolean(Value(false), flag));
	EXPECT_FALSE(flag);

	std::uint8_t count = 4;
	EXPECT_FALSE(ext::configuration::readNumber(Value("8"), count));
	EXPECT_FALSE(ext::configuration::readNumber(Value(true), count));
	EXPECT_EQ(count, 4);
	EXPECT_TRUE(ext::configuration::readNumber(Value(300), count));
	EXPECT_EQ(count, 255);

	std::string text = "kept";
	EXPECT_FALSE(ext::configuration::readString(Value(1), text));
	EXPECT_EQ(text, "kept");
}

TEST(ConfigurationValues, MembersAreReachedQuietlyThroughNestedObjects) {
	const Value document = Value::parse(R"({"engine": {"debug": 5, "ext": {"vulkan": {"gpu": 1}}}})");
	EXPECT_EQ(ext::configuration::at(document, {"engine", "ext", "vulkan", "gpu"}), 1);
	EXPECT_TRUE(ext::configuration::at(document, {"engine", "debug", "framerate"}).is_null());
	EXPECT_TRUE(ext::configuration::at(document, {"missing", "deeper"}).is_null());
	EXPECT_TRUE(ext::configuration::at(Value(3), {"engine"}).is_null());
}

TEST(ConfigurationValues, PoolSizesFromNumbersAndUnitTexts) {
	const std::pair<Value, std::uint64_t> cases[] = {
		{"512 MiB", 536'870'912},
		{"512MB", 536'870'912},
		{"512M", 536'870'912},
		{"512", 512},
		{"512 B", 512},
		{"64 KiB", 65'536},
		{"64K", 65'536},
		{"4G", 4'294'967'296},
		{"8 GiB", 8'589'934'592},
		{"3000000000", 3'000'000'000},
		// Refused texts give no block.
		{"512 mb", 0},
		{"512  MB", 0},
		{" 512", 0},
		{"512 TB", 0},
		{"-512", 0},
		{"", 0},
		{"99999999999999999999", 0},
		{"17179869184G", 0},  // 2^34 GiB does not fit in 64 bits
		// Numbers count bytes.
		{1024, 1024},
		{1024.9, 1024},
		{-5, 0},
		{true, 0},
		{nullptr, 0},
		{Value::array({512}), 0},
	};
	for (const auto& [value, bytes] : cases) EXPECT_EQ(ext::configuration::poolSize(value, "size"), bytes) << value.dump();
}

// A text that is no size is said once, naming the key, rather than passing silently for none;
// sizes and values of other kinds say nothing.
TEST(ConfigurationValues, TextsThatAreNoSizeAreSaid) {
	const std::pair<Value, bool> cases[] = {
		{"1 TiB", true},
		{"512 mb", true},
		{"4 GB ", true},
		{"", true},
		{"64 MiB", false},
		{"100", false},
		{1024, false},
		{nullptr, false},
	};
	for (const auto& [value, said] : cases) {
		test::LogCapture log;
		const auto bytes = ext::configuration::poolSize(value, "engine.memory pool.size");
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), said ? 1u : 0u) << value.dump();
		if (said) {
			EXPECT_EQ(bytes, 0u) << value.dump();
			EXPECT_TRUE(lines[0].starts_with("[WARNING]")) << lines[0];
			EXPECT_TRUE(log.has("engine.memory pool.size is \"" + value.get<std::string>() +
				"\", which is not a size: a count of bytes, alone or with K, M or G as in \"64 MiB\"; it is not used")) << lines[0];
		}
	}
}

// A negative number of bytes is no size either: said once, naming the key, rather than passing
// silently for none.
TEST(ConfigurationValues, NegativeSizesAreSaid) {
	for (const Value& value : {Value(-1), Value(-0.5), Value(-1e30)}) {
		test::LogCapture log;
		EXPECT_EQ(ext::configuration::poolSize(value, "engine.memory pool.size"), 0u) << value.dump();
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), 1u) << value.dump();
		EXPECT_TRUE(lines[0].starts_with("[WARNING]")) << lines[0];
		EXPECT_TRUE(log.has("engine.memory pool.size is " + value.dump() + ", which is not a size: a count of bytes cannot be below 0; it is not used"))
			<< lines[0];
	}
	test::LogCapture log;
	EXPECT_EQ(ext::configuration::poolSize(Value(0), "engine.memory pool.size"), 0u);
	EXPECT_TRUE(log.lines().empty()) << "0 asks for no pool";
}

// A process in a container may have far less memory than the machine: what its control groups
// have left under their limits (cgroup v2 "memory.max" less "memory.current", v1
// "memory.limit_in_bytes" less "memory.usage_in_bytes"), the least on the way up to the
// hierarchy's root, bounds the memory available when it is less. The limit itself is not what
// is left: the container's other processes use part of it.
TEST(ConfigurationValues, WhatTheCgroupsHaveLeftBoundsTheAvailableMemory) {
	zy::test::TemporaryFolder root;
	const auto folder = [&](const std::string& path) {
		std::filesystem::create_directories(root.file(path));
		return path;
	};
	const auto mount = root.file("cgroup");
	// v2: the container's limit on a group above the process's own, which has none; the
	// container uses 1.5 GiB of its 2 GiB.
	folder("cgroup/machine.slice/box/app");
	root.put("cgroup/machine.slice/box/memory.max", "2147483648\n");
	root.put("cgroup/machine.slice/box/memory.current", "1610612736\n");
	root.put("cgroup/machine.slice/box/app/memory.max", "max\n");
	root.put("cgroup/machine.slice/box/app/memory.current", "1073741824\n");
	// v1: a limit of its own, and the kernel's "no limit" above; a group past its limit has
	// nothing left.
	folder("cgroup/memory/jobs/one");
	folder("cgroup/memory/jobs/full");
	root.put("cgroup/memory/jobs/one/memory.limit_in_bytes", "1073741824\n");
	root.put("cgroup/memory/jobs/one/memory.usage_in_bytes", "73741824\n");
	root.put("cgroup/memory/jobs/full/memory.limit_in_bytes", "1073741824\n");
	root.put("cgroup/memory/jobs/full/memory.usage_in_bytes", "1073745920\n");
	root.put("cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
	root.put("cgroup/memory/memory.usage_in_bytes", "4000000000\n");
	// What a group uses leaves out its file cache nobody used lately, which the kernel takes back
	// first: 7.5 GiB used of 8, 7 of them inactive file cache (v2 "inactive_file", v1
	// "total_inactive_file", the whole hierarchy's as the usage is), leave 7.5 GiB.
	folder("cgroup/cache");
	root.put("cgroup/cache/memory.max", "8589934592\n");
	root.put("cgroup/cache/memory.current", "8053063680\n");
	root.put("cgroup/cache/memory.stat", "anon 536870912\nactive_file 1\ninactive_file 7516192768\ninactive_anon 0\n");
	folder("cgroup/memory/cached");
	root.put("cgroup/memory/cached/memory.limit_in_bytes", "8589934592\n");
	root.put("cgroup/memory/cached/memory.usage_in_bytes", "8053063680\n");
	root.put("cgroup/memory/cached/memory.stat", "inactive_file 5\ntotal_active_file 1\ntotal_inactive_file 7516192768\n");
	root.put("meminfo", "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n");

	const struct {
		const char* membership;
		std::optional<std::uint64_t> left;
	} cases[] = {
		{"0::/machine.slice/box/app\n", 536870912},
		{"0::/machine.slice/box\n", 536870912},
		{"0::/machine.slice\n", std::nullopt},
		{"0::/\n", std::nullopt},
		{"4:memory:/jobs/one\n0::/\n", 1000000000},
		{"7:cpu,memory,pids:/jobs/one\n", 1000000000},
		{"4:memory:/jobs/full\n", 0},
		{"4:memory:/jobs\n", 9223372036854771712u - 4000000000u},
		{"4:cpu:/jobs/one\n", std::nullopt},
		// Both hierarchies: the less.
		{"4:memory:/jobs/one\n0::/machine.slice/box/app\n", 536870912},
		{"0::/cache\n", 8053063680},
		{"4:memory:/cached\n", 8053063680},
		{"0::/nowhere\n", std::nullopt},
		{"", std::nullopt},
		{"garbage", std::nullopt},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(ext::configuration::cgroupMemoryLeft(c.membership, mount), c.left) << c.membership;
		root.put("cgroup.list", c.membership);
		const std::uint64_t machine = std::uint64_t(8000000) << 10;
		EXPECT_EQ(ext::configuration::availableMemoryUnder(root.file("meminfo"), root.file("cgroup.list"), mount),
			c.left && *c.left < machine ? *c.left : machine) << c.membership;
	}
}

TEST(ConfigurationValues, RatesBecomePeriods) {
	EXPECT_FLOAT_EQ(ext::configuration::period(Value(60)), 1.0f / 60.0f);
	EXPECT_FLOAT_EQ(ext::configuration::period(Value(59.94)), 1.0f / 59.0f);
	EXPECT_FLOAT_EQ(ext::configuration::period(Value(1)), 1.0f);
	EXPECT_EQ(ext::configuration::period(Value(0)), 0.0f);
	EXPECT_EQ(ext::configuration::period(Value(0.5)), 0.0f);
	EXPECT_EQ(ext::configuration::period(Value(-5)), 0.0f) << "a negative rate means no limit, not a huge one";
	EXPECT_EQ(ext::configuration::period(Value("auto")), 0.0f);
	EXPECT_EQ(ext::configuration::period(Value()), 0.0f);
}

TEST(ConfigurationValues, AutomaticWorkersKeepOneThreadForTheMainLoopAndHalveTheRest) {
	const std::pair<std::uint32_t, std::int32_t> cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {8, 3}, {16, 7}, {64, 31}};
	for (const auto& [threads, workers] : cases) EXPECT_EQ(ext::configuration::automaticWorkers(threads), workers) << threads;
}
