// A library by the MQTT client library's file name that has none of its functions: found first on
// LD_LIBRARY_PATH, it is what a broken or far too old client library looks like to the logger.
extern "C" int zek640_not_the_mqtt_client_library(void) { return 0; }
