// The pictures of the computer model drawn by our own code with Cairo: one key top
// per key cap (the legend on the key's body colour) and the three labels of the
// monitor and the drive.
#pragma once

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

// Pixels per key width; a wider key gets a proportionally wider picture.
inline constexpr int32_t KeyTopPixels = 64;

// The top of key cap `index` (0..65) as a 32-bit image the caller destroys; null
// when Cairo cannot make one.
cairo_surface_t* MakeKeyTopPicture(int32_t index);

// The labels of models 4 (the monitor's name plate), 5 (its power label) and 10
// (the drive's label); null for other models.
cairo_surface_t* MakeModelPicture(int32_t model);
