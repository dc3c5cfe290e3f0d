/*
 * Checks the lookup from a format's name to its VkFormat value: an exact, case-sensitive match
 * without the VK_FORMAT_ prefix, where whatever is not in the table comes back as
 * VK_FORMAT_UNDEFINED. A caller therefore can't tell an unknown name from the name "UNDEFINED" by
 * the result.
 */
#include <gtest/gtest.h>

#include <zy/ext/vulkan/format.h>

TEST(FormatFromString, NamesTheCoreFormatsExactly) {
	const std::pair<const char*, VkFormat> cases[] = {
		{"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM},
		{"D32_SFLOAT", VK_FORMAT_D32_SFLOAT},
		{"UNDEFINED", VK_FORMAT_UNDEFINED},
		{"B8G8R8A8_SRGB", VK_FORMAT_B8G8R8A8_SRGB},
		{"R4G4_UNORM_PACK8", VK_FORMAT_R4G4_UNORM_PACK8},
		{"ASTC_4x4_UNORM_BLOCK", VK_FORMAT_ASTC_4x4_UNORM_BLOCK},
		{"ASTC_12x12_SRGB_BLOCK", VK_FORMAT_ASTC_12x12_SRGB_BLOCK},
		// Not names of the table.
		{"", VK_FORMAT_UNDEFINED},
		{"r8g8b8a8_unorm", VK_FORMAT_UNDEFINED},
		{"VK_FORMAT_R8G8B8A8_UNORM", VK_FORMAT_UNDEFINED},
		{" R8G8B8A8_UNORM", VK_FORMAT_UNDEFINED},
		{"ASTC_4X4_UNORM_BLOCK", VK_FORMAT_UNDEFINED},
		// Later core versions and extensions.
		{"G8B8G8R8_422_UNORM", VK_FORMAT_UNDEFINED},
		{"A4R4G4B4_UNORM_PACK16", VK_FORMAT_UNDEFINED},
		{"PVRTC1_2BPP_UNORM_BLOCK_IMG", VK_FORMAT_UNDEFINED},
	};
	for (const auto& [name, format] : cases) EXPECT_EQ(ext::vulkan::formatFromString(name), format) << name;
	// The ASTC formats close the contiguous Vulkan 1.0 range, which ends at 184.
	EXPECT_EQ(VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 157);
	EXPECT_EQ(VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 184);
}
