/*
 * Multiplies the transform's scale on x and y by the pixel ratio that the scaling string selects;
 * z stays as given.
 */
#include "scaling.h"

pod::Vector<float, 3> ext::gui::scaled(std::string_view scaling, const pod::Vector<float, 3>& scale, float imageWidth, float width, float height) {
	pod::Vector<float, 3> result = scale;
	if (scaling == "fixed" || scaling == "fixed-x") result.x = imageWidth / width * result.x;
	if (scaling == "fixed" || scaling == "fixed-y") result.y = imageWidth / height * result.y;
	// On 1920 x 1080, "relative-x" multiplies x by 0.5625.
	if (scaling == "relative" || scaling == "relative-x") result.x = height / width * result.x;
	if (scaling == "relative" || scaling == "relative-y") result.y = width / height * result.y;
	return result;
}
