'use strict';
// The native module: OrvaneBridge (capture) and OrvaneOutputBridge (playback).
module.exports = require('./build/Release/orvane.node');
