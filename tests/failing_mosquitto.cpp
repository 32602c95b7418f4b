// A library by the MQTT client library's file name with every function the logger looks for, whose
// initialisation fails: what a client library that cannot start looks like to the logger.
#define ZEK_STAND_IN(name)                                                                                             \
    extern "C" int name(void) { return 0; }

extern "C" int mosquitto_lib_init(void) { return 1; } // MOSQ_ERR_NOMEM
ZEK_STAND_IN(mosquitto_new)
ZEK_STAND_IN(mosquitto_destroy)
ZEK_STAND_IN(mosquitto_int_option)
ZEK_STAND_IN(mosquitto_connect_callback_set)
ZEK_STAND_IN(mosquitto_publish_callback_set)
ZEK_STAND_IN(mosquitto_log_callback_set)
ZEK_STAND_IN(mosquitto_will_set)
ZEK_STAND_IN(mosquitto_username_pw_set)
ZEK_STAND_IN(mosquitto_tls_set)
ZEK_STAND_IN(mosquitto_connect_async)
ZEK_STAND_IN(mosquitto_loop)
ZEK_STAND_IN(mosquitto_loop_read)
ZEK_STAND_IN(mosquitto_loop_write)
ZEK_STAND_IN(mosquitto_loop_misc)
ZEK_STAND_IN(mosquitto_socket)
ZEK_STAND_IN(mosquitto_want_write)
ZEK_STAND_IN(mosquitto_publish)
ZEK_STAND_IN(mosquitto_disconnect)
ZEK_STAND_IN(mosquitto_strerror)
ZEK_STAND_IN(mosquitto_connack_string)
