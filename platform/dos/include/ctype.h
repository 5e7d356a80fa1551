// Character classification of TAVRIK.COM's own runtime: plain ASCII.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
int isspace(int c);
int isdigit(int c);
#ifdef __cplusplus
}
#endif
