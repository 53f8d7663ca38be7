#pragma once
// How the in-process shell and the page process hand an event, or a staged text, to their web
// view. The payload travels as an argument and is read with JSON.parse, not as a script's
// literal. An event the alarm trace tagged gets its end marked, and notes on the page's clock
// when its function began, when its handlers had run, when the next frame began and when it had
// been drawn, in window.__LIDWARD_ALARM_TRACE__ for a benchmark.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/event_message.h"
#include "support/alarm_trace.h"

namespace lidward::shell::gtk_parts {

inline void on_traced_delivered(GObject* view, GAsyncResult* result, gpointer trace) {
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, nullptr)) {
    g_object_unref(v);
  }
  alarm_trace::mark(GPOINTER_TO_UINT(trace), "evaluated");
}

// Before the delivery: the page's clock as the function starts; after it, the notes.
inline std::string trace_start(uint32_t trace) {
  return trace == 0 ? std::string()
                    : "const at=()=>performance.timeOrigin+performance.now();const entered=at();";
}

inline std::string trace_note(uint32_t trace) {
  if (trace == 0) return {};
  std::string note = "const e={id:";
  note += std::to_string(trace);
  note +=
      ",entered,ran:at()};(window.__LIDWARD_ALARM_TRACE__=window.__LIDWARD_ALARM_TRACE__||[])"
      ".push(e);requestAnimationFrame(()=>{e.frame=at();setTimeout(()=>{e.drawn=at();},0);});";
  return note;
}

// The payload's bytes are handed over where they lie, from `at` up to the string's terminator.
inline GVariant* tail_argument(std::string message, size_t at) {
  auto* held = new std::string(std::move(message));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, held->data() + at, held->size() - at + 1, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

namespace detail {

// A staged text held back until the event that uses it has had its frame: see deliver_batch.
struct Late {
  uint32_t id = 0;
  uint32_t trace = 0;
  std::string stage;  // the stage message
};

inline void deliver(WebKitWebView* view, std::string message, Late* late);

inline void on_late_event_drawn(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Late> late(static_cast<Late*>(data));
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error)) {
    g_object_unref(v);
  }
  // A page that went away meanwhile has nobody waiting for the text.
  const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  alarm_trace::mark(late->trace, "evaluated");
  if (gone) return;
  std::string stage = std::move(late->stage);
  deliver(WEBKIT_WEB_VIEW(view), std::move(stage), late.get());
}

// late: for a stage, the held text an earlier event waits for; for an event, the stage held
// back for it (the event's staged value becomes a promise of that text, and its call ends once
// its frame has been drawn, or after a quarter second in a page that draws none).
inline void deliver(WebKitWebView* view, std::string message, Late* late) {
  const uint32_t trace = alarm_trace::tagged(message);
  const size_t start = alarm_trace::tag(trace).size();
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  std::string body;
  GAsyncReadyCallback done = trace != 0 ? &on_traced_delivered : nullptr;
  gpointer done_data = GUINT_TO_POINTER(trace);
  if (is_stage(message)) {
    g_variant_dict_insert_value(&args, "text",
                                tail_argument(std::move(message), start + kStageHead.size()));
    if (late) {
      body = "const m=window.__LIDWARD_LATE__,w=m&&m.get(" + std::to_string(late->id) +
             ");if(w){m.delete(" + std::to_string(late->id) + ");w(text===''?undefined:text);}";
    } else {
      body = "window.__LIDWARD_STAGED__=text===''?undefined:text;";
    }
  } else {
    alarm_trace::mark(trace, "evaluate");
    const std::optional<EventParts> parts = event_parts(message);
    if (!parts) {
      g_variant_dict_clear(&args);
      return;
    }
    g_variant_dict_insert_value(&args, "name",
                                g_variant_new_string(std::string(parts->name).c_str()));
    g_variant_dict_insert_value(&args, "key",
                                g_variant_new_string(std::string(parts->key).c_str()));
    g_variant_dict_insert_value(&args, "payload",
                                tail_argument(std::move(message), parts->payload_at));
    body = trace_start(trace);
    body += "const o=JSON.parse(payload);if(key!==''){";
    if (late) {
      body += "o[JSON.parse(key)]=new Promise((w)=>(window.__LIDWARD_LATE__=window.__LIDWARD_LATE__"
              "||new Map()).set(" +
              std::to_string(late->id) + ",w));";
    } else {
      body += "o[JSON.parse(key)]=window.__LIDWARD_STAGED__;window.__LIDWARD_STAGED__=undefined;";
    }
    body += "}const s=window.__SHELL_INTERNALS__;if(s)s.__deliver(JSON.parse(name),o);";
    body += trace_note(trace);
    if (late) {
      body +=
          "return new Promise((r)=>{const t=setTimeout(r,250);requestAnimationFrame(()=>"
          "setTimeout(()=>{clearTimeout(t);r();},0));});";
      done = &on_late_event_drawn;
      done_data = new Late(std::move(*late));
    }
  }
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr,
      nullptr, nullptr, done, done_data);
}

}  // namespace detail

// message: an event or a stage (event_message.h). A message of neither form is dropped.
inline void deliver_event(WebKitWebView* view, std::string message) {
  detail::deliver(view, std::move(message), nullptr);
}

// What waited for a new page, in order. Handing a staged 8 MB text to the page blocks it for
// some 70 ms, so a stage that an event of the batch uses goes in after that event, once the
// event's frame has been drawn; the event's value is a promise of the text until then.
inline void deliver_batch(WebKitWebView* view, std::vector<std::string> batch) {
  static uint32_t next_late = 0;
  std::optional<std::string> held;
  for (auto& message : batch) {
    if (is_stage(message)) {
      if (held) deliver_event(view, std::move(*held));
      held = std::move(message);
      continue;
    }
    if (held && uses_stage(message)) {
      detail::Late late{++next_late, alarm_trace::tagged(message), std::move(*held)};
      held.reset();
      detail::deliver(view, std::move(message), &late);
      continue;
    }
    deliver_event(view, std::move(message));
  }
  if (held) deliver_event(view, std::move(*held));
}

}  // namespace lidward::shell::gtk_parts
