#pragma once
// The fisheye model on the CPU: the model table of the combination types,
// their mount modes, the default parameters of every type, the limits a view
// is held within, movement requests and the steps of an animated transition.
#include "FishTypes.h"

// Mount mode of a combination type; 4 (with a message) for a type outside 0..40.
int fishCombType2MountMode(int type);
// Number of views of a combination type (0 outside 0..40).
int fishGetChn(int type);
// Number of views of one model in a combination type.
int fishModelViews(int type, int model);
// True for the types drawn as the plain picture.
bool fishIsFlipType(int type);

// The default parameters of one combination type.
void fishParamDefault(int type, wjFISHEYE_ATTR_S* attr);

// Holds every view of `attr` within the limits of its model; a selected
// zoom-sphere view starts its transition here. The window size bounds the
// offsets of model 5.
void fishClampParam(wjFISHEYE_ATTR_S* attr, float win_width, float win_height);

// Checks a parameter record from outside against the stored one of its
// type: same type, mount mode, view count and models, and view numbers in range.
bool fishParamAcceptable(const wjFISHEYE_ATTR_S& stored, const wjFISHEYE_ATTR_S& incoming);

// One frame of the transition state for view `view`: without a running
// transition both records take the view; with one k grows by 0.02 and, once
// it reaches 1, view 0 and the current record become the target.
void fishStepTransition(wjFISHEYE_ATTR_S* attr, int view);

// Starts a transition in `attr` from `from` to the first view of `attr`.
void fishStartTransition(wjFISHEYE_ATTR_S* attr, const wjFISHEYE_VIEW_S& from);

// Zoom-sphere limit of the tilt for a zoom: (zoom - 1) / divisor * 25 + 30.
float fishSphereLimit(float zoom, float divisor);
