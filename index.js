'use strict';
// The native module: OrvaneBridge (capture) and OrvaneOutputBridge (playback).
// ORVANE_MODULE_PATH loads another build of it instead; CI uses it to run the
// binding tests against a build with AddressSanitizer.
module.exports = require(process.env.ORVANE_MODULE_PATH || './build/Release/orvane.node');
