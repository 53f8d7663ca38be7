#pragma once
// How the page process hands an event, or a staged text, to its web view. The payload travels as an
// argument and is read with JSON.parse, not as a script's literal. An event the alarm trace tagged
// gets its end marked, and notes on the page's clock when its function began, when its handlers had
// run, when the next frame began and when it had been drawn, in window.__LIDWARD_ALARM_TRACE__ for
// a benchmark.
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

// An event's call: its staged value is `staged` (a script expression), and `tail` ends the
// function. A message without its newline is dropped.
inline void call_event(WebKitWebView* view, std::string message, std::string_view staged,
                       std::string_view tail, GAsyncReadyCallback done, gpointer done_data) {
  const uint32_t trace = alarm_trace::tagged(message);
  alarm_trace::mark(trace, "evaluate");
  const std::optional<EventParts> parts = event_parts(message);
  if (!parts) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "name",
                              g_variant_new_string(std::string(parts->name).c_str()));
  g_variant_dict_insert_value(&args, "key", g_variant_new_string(std::string(parts->key).c_str()));
  g_variant_dict_insert_value(&args, "payload",
                              tail_argument(std::move(message), parts->payload_at));
  std::string body = trace_start(trace);
  body += "const o=JSON.parse(payload);if(key!==''){o[JSON.parse(key)]=";
  body += staged;
  body += "}const s=window.__SHELL_INTERNALS__;if(s)s.__deliver(JSON.parse(name),o);";
  body += trace_note(trace);
  body += tail;
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr,
      nullptr, nullptr, done, done_data);
}

// A staged photo that the page process serves (page_process.cpp) is fetched at once: its bytes are
// on their way while the alarm's event and its first frame are, and the page's photo step takes
// them from window.__LIDWARD_PHOTO__.
inline constexpr std::string_view kPrefetchPhoto =
    "if(typeof text==='string'&&text.startsWith('lidward://app/__photo/')){"
    "const blob=fetch(text).then((r)=>r.ok?r.blob():Promise.reject(new Error('no photo')));"
    "blob.catch(()=>{});window.__LIDWARD_PHOTO__={url:text,blob};}";

// A stage's call: `use` is what the function does with `text`.
inline void call_stage(WebKitWebView* view, std::string message, std::string_view use) {
  const size_t start = alarm_trace::tag(alarm_trace::tagged(message)).size();
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "text",
                              tail_argument(std::move(message), start + kStageHead.size()));
  webkit_web_view_call_async_javascript_function(view, use.data(), static_cast<gssize>(use.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// A stage held back for an event that waits for it: see deliver_batch.
struct Held {
  uint32_t id = 0;     // the event's promise in window.__LIDWARD_LATE__
  uint32_t trace = 0;  // the event's
  std::string stage;   // the stage message
};

inline std::string late_key(uint32_t id) { return std::to_string(id); }

inline void on_waiting_event_drawn(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Held> held(static_cast<Held*>(data));
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error)) {
    g_object_unref(v);
  }
  // A page that went away meanwhile has nobody waiting for the text.
  const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  alarm_trace::mark(held->trace, "evaluated");
  if (gone) return;
  const std::string id = late_key(held->id);
  call_stage(WEBKIT_WEB_VIEW(view), std::move(held->stage),
             std::string(kPrefetchPhoto) + "const m=window.__LIDWARD_LATE__,w=m&&m.get(" + id +
                 ");if(w){m.delete(" + id + ");w(text===''?undefined:text);}");
}

// The event's staged value is a promise of the held text, which goes in once the event's frame
// has been drawn (or after a quarter second in a page that draws none).
inline void deliver_waiting(WebKitWebView* view, std::string message, Held held) {
  const std::string staged =
      "new Promise((w)=>(window.__LIDWARD_LATE__=window.__LIDWARD_LATE__"
      "||new Map()).set(" +
      late_key(held.id) + ",w));";
  call_event(view, std::move(message), staged,
             "return new Promise((r)=>{const t=setTimeout(r,250);requestAnimationFrame(()=>"
             "setTimeout(()=>{clearTimeout(t);r();},0));});",
             &on_waiting_event_drawn, new Held(std::move(held)));
}

}  // namespace detail

// message: an event or a stage (event_message.h). A message of neither form is dropped.
inline void deliver_event(WebKitWebView* view, std::string message) {
  if (is_stage(message)) {
    detail::call_stage(view, std::move(message),
                       std::string(detail::kPrefetchPhoto) +
                           "window.__LIDWARD_STAGED__=text===''?undefined:text;");
    return;
  }
  const uint32_t trace = alarm_trace::tagged(message);
  detail::call_event(view, std::move(message),
                     "window.__LIDWARD_STAGED__;window.__LIDWARD_STAGED__=undefined;", "",
                     trace != 0 ? &on_traced_delivered : nullptr, GUINT_TO_POINTER(trace));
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
      detail::Held waited{++next_late, alarm_trace::tagged(message), std::move(*held)};
      held.reset();
      detail::deliver_waiting(view, std::move(message), std::move(waited));
      continue;
    }
    deliver_event(view, std::move(message));
  }
  if (held) deliver_event(view, std::move(*held));
}

}  // namespace lidward::shell::gtk_parts
