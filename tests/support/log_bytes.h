// The bytes a log of each format begins with, as users' files hold them: spelled out once here, so
// that every test pins the program's bytes against these and never against the program's own.
#pragma once

// The classic log: its header in Latin-1 (the degree sign is the byte 0xB0), CR LF line ends and a
// blank line before the first record.
constexpr char kClassicLogHeader[] = "         Date & Time;     Local Time(sec);    T,\xB0"
                                     "C;\r\n\r\n";
// The CSV log's header line.
constexpr char kCsvLogHeader[] = "time,sample,celsius,error,text,event\n";
