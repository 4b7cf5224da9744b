#include "media/idle_threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>

#include "media/gst_util.h"

namespace sonavik {

namespace {

// The last core of those the process may run on, chosen once.
int backgroundCore() {
    static const int core = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int last = -1;
        if (sched_getaffinity(getpid(), sizeof allowed, &allowed) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    last = cpu;
                }
            }
        }
        return last;
    }();
    return core;
}

// --- A GstTaskPool that starts one idle thread per task ------------------------
//
// GStreamer's own pool shares its threads between all pipelines, and an
// unprivileged thread cannot leave idle scheduling again; so the background
// pipeline's tasks get threads of their own that end with the task.

struct IdleThread {
    std::thread thread;
};

struct IdleTaskPool {
    GstTaskPool parent;
};

struct IdleTaskPoolClass {
    GstTaskPoolClass parent;
};

void poolPrepare(GstTaskPool*, GError**) {}

void poolCleanup(GstTaskPool*) {}

gpointer poolPush(GstTaskPool*, GstTaskPoolFunction function, gpointer data, GError** error) {
    try {
        auto handle = std::make_unique<IdleThread>();
        handle->thread = std::thread([function, data] {
            moveCurrentThreadToIdle();
            function(data);
        });
        return handle.release();
    } catch (const std::system_error& failure) {
        g_set_error(error, G_THREAD_ERROR, G_THREAD_ERROR_AGAIN, "%s", failure.what());
        return nullptr;
    }
}

void poolJoin(GstTaskPool*, gpointer id) {
    const std::unique_ptr<IdleThread> handle(static_cast<IdleThread*>(id));
    if (handle && handle->thread.joinable()) {
        handle->thread.join();
    }
}

void poolDisposeHandle(GstTaskPool*, gpointer id) {
    const std::unique_ptr<IdleThread> handle(static_cast<IdleThread*>(id));
    if (handle && handle->thread.joinable()) {
        handle->thread.detach();
    }
}

void poolClassInit(gpointer klass, gpointer) {
    auto* poolClass = GST_TASK_POOL_CLASS(klass);
    poolClass->prepare = poolPrepare;
    poolClass->cleanup = poolCleanup;
    poolClass->push = poolPush;
    poolClass->join = poolJoin;
    poolClass->dispose_handle = poolDisposeHandle;
}

GstTaskPool* idleTaskPool() {
    // One for the process; it holds no threads of its own.
    static GstTaskPool* const pool = [] {
        const GType type = g_type_register_static_simple(
            GST_TYPE_TASK_POOL, "SonavikIdleTaskPool", sizeof(IdleTaskPoolClass), poolClassInit,
            sizeof(IdleTaskPool), nullptr, static_cast<GTypeFlags>(0));
        auto* made = static_cast<GstTaskPool*>(g_object_new(type, nullptr));
        gst_object_ref_sink(made);
        GST_OBJECT_FLAG_SET(made, GST_OBJECT_FLAG_MAY_BE_LEAKED);
        return made;
    }();
    return pool;
}

GstBusSyncReply onSyncMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) {
        return GST_BUS_PASS;
    }
    GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    if (type == GST_STREAM_STATUS_TYPE_CREATE) {
        // Posted by the thread that makes the task, before the task starts.
        const GValue* object = gst_message_get_stream_status_object(message);
        if (object != nullptr && G_VALUE_HOLDS(object, GST_TYPE_TASK)) {
            gst_task_set_pool(GST_TASK(g_value_get_object(object)), idleTaskPool());
        }
    }
    return GST_BUS_DROP;
}

}  // namespace

void moveCurrentThreadToIdle() {
    // The core first: an idle thread is never seen running on every core.
    const int core = backgroundCore();
    if (core >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters);
}

void runOnIdleThreads(GstElement* pipeline) {
    const GstBusPtr bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), onSyncMessage, nullptr, nullptr);
}

}  // namespace sonavik
