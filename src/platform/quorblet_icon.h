// The program's icon, 48 by 48 pixels, RGBA, made from data/quorblet.svg at
// build time (the build's quorblet_icon.c).
#pragma once

#define QUORBLET_ICON_SIZE 48

#ifdef __cplusplus
extern "C" {
#endif
extern const unsigned char quorblet_icon_rgba[QUORBLET_ICON_SIZE * QUORBLET_ICON_SIZE * 4];
#ifdef __cplusplus
}
#endif
