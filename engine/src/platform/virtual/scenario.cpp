#include "platform/virtual/scenario.h"

namespace orvane {

Scenario Scenario::default_pair() {
  Scenario scenario;
  ScenarioDevice microphone;
  microphone.uid = u"virtual-microphone";
  microphone.name = u"Virtual Microphone";
  microphone.input = ScenarioStream{1, SampleEncoding::Float32};
  ScenarioDevice speaker;
  speaker.uid = u"virtual-speaker";
  speaker.name = u"Virtual Speaker";
  speaker.output = ScenarioStream{2, SampleEncoding::Float32};
  scenario.devices = {std::move(microphone), std::move(speaker)};
  return scenario;
}

}  // namespace orvane
