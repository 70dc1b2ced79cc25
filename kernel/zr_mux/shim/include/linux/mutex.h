/*
 * Maps the kernel's sleeping mutex onto a pthread mutex; locking one while holding a spinlock
 * aborts the program.
 */
#pragma once
#include <pthread.h>

#include "zr_shim_kernel.h"

/* Sleeping locks */
struct mutex {
    pthread_mutex_t m;
};
#define DEFINE_MUTEX(name) struct mutex name = { PTHREAD_MUTEX_INITIALIZER }
#define mutex_init(l) pthread_mutex_init(&(l)->m, NULL)
#define mutex_lock(l) (zr_shim_might_sleep("mutex_lock"), pthread_mutex_lock(&(l)->m))
#define mutex_unlock(l) pthread_mutex_unlock(&(l)->m)
