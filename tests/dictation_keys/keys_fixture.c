/* The application a person types into, for the dictation key tests: a window with a text field and a
 * password field, or (argument "second") a second window of another process. It logs every key it
 * receives and every text change on standard output, one line each:
 *   ready <window id> <pid>
 *   key press <keysym name> | key release <keysym name>
 *   text <the whole text of the text field, newlines as \n>
 *   password <length>
 * With the argument "cover" the window covers the whole screen and also logs
 *   button press <root x> <root y>     (logical points)
 *   focus out
 * and reads commands on standard input: "focus text", "focus password", "clear" (empties the text
 * field), "marker <word>" (echoed back, so a test knows every earlier event has been handled), "quit". */
#include <gdk/gdkx.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static GtkWidget *text_view, *password, *secret;

/* The secret entry's accessible: an entry's, with the object attribute "text-input-type: password". */
typedef GtkEntryAccessible SecretAccessible;
typedef GtkEntryAccessibleClass SecretAccessibleClass;
G_DEFINE_TYPE(SecretAccessible, secret_accessible, GTK_TYPE_ENTRY_ACCESSIBLE)

static AtkAttributeSet* secret_attributes(AtkObject* object) {
  AtkObjectClass* parent = ATK_OBJECT_CLASS(secret_accessible_parent_class);
  AtkAttributeSet* set = parent->get_attributes ? parent->get_attributes(object) : NULL;
  AtkAttribute* type = g_new0(AtkAttribute, 1);
  type->name = g_strdup("text-input-type");
  type->value = g_strdup("password");
  return g_slist_prepend(set, type);
}

static void secret_accessible_class_init(SecretAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->get_attributes = secret_attributes;
}

static void secret_accessible_init(SecretAccessible* self) {
  (void)self;
}

typedef GtkEntry SecretEntry;
typedef GtkEntryClass SecretEntryClass;
G_DEFINE_TYPE(SecretEntry, secret_entry, GTK_TYPE_ENTRY)

static void secret_entry_class_init(SecretEntryClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), secret_accessible_get_type());
}

static void secret_entry_init(SecretEntry* self) {
  (void)self;
}

static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  fflush(stdout);
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)widget;
  (void)data;
  const char* name = gdk_keyval_name(event->keyval);
  say("key %s %s", event->type == GDK_KEY_PRESS ? "press" : "release", name ? name : "?");
  return FALSE;
}

static void on_text_changed(GtkTextBuffer* buffer, gpointer data) {
  (void)data;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  GString* line = g_string_new("text ");
  for (const char* c = text; *c; ++c) {
    if (*c == '\n')
      g_string_append(line, "\\n");
    else
      g_string_append_c(line, *c);
  }
  say("%s", line->str);
  g_string_free(line, TRUE);
  g_free(text);
}

static void on_password_changed(GtkEditable* editable, gpointer data) {
  (void)data;
  say("password %d", (int)g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(editable)), -1));
}

static gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  g_strchomp(line);
  if (strcmp(line, "focus text") == 0 && text_view) gtk_widget_grab_focus(text_view);
  if (strcmp(line, "focus password") == 0 && password) gtk_widget_grab_focus(password);
  if (strcmp(line, "focus secret") == 0 && secret) gtk_widget_grab_focus(secret);
  if (strcmp(line, "clear") == 0 && text_view)
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view)), "", -1);
  if (strncmp(line, "marker ", 7) == 0) say("%s", line);
  if (strcmp(line, "quit") == 0) gtk_main_quit();
  g_free(line);
  return TRUE;
}

static gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  (void)widget;
  (void)data;
  if (event->type == GDK_BUTTON_PRESS) say("button press %d %d", (int)event->x_root, (int)event->y_root);
  return FALSE;
}

/* The window lost the keyboard focus to another window. X also reports focus changes of the pointer's
 * window while the focus is at the pointer root, and the passing of focus between a window and its own
 * parts; those are no loss and are not logged. */
static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  const XEvent* e = (const XEvent*)xevent;
  if (e->type == FocusOut && e->xfocus.mode == NotifyNormal && e->xfocus.detail != NotifyPointer &&
      e->xfocus.detail != NotifyInferior) {
    say("focus out");
  }
  return GDK_FILTER_CONTINUE;
}

static void on_mapped(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  say("ready %lu %d", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(window)), (int)getpid());
}

int main(int argc, char** argv) {
  const gboolean second = argc > 1 && strcmp(argv[1], "second") == 0;
  const gboolean cover = argc > 1 && strcmp(argv[1], "cover") == 0;
  g_set_prgname(second ? "keys-second" : "keys-fixture");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), second ? "keys-second" : "keys-fixture");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (cover) {
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (second) {
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("second"), TRUE, TRUE, 0);
  } else {
    text_view = gtk_text_view_new();
    gtk_box_pack_start(GTK_BOX(box), text_view, TRUE, TRUE, 0);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view)), "changed", G_CALLBACK(on_text_changed), NULL);
    password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    g_signal_connect(password, "changed", G_CALLBACK(on_password_changed), NULL);
    if (!cover) {
      secret = g_object_new(secret_entry_get_type(), NULL);
      gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);
    }
  }
  if (cover) {
    /* The fields fill the window; their own handlers would keep a press from reaching the window's. */
    g_signal_connect(text_view, "button-press-event", G_CALLBACK(on_button), NULL);
    g_signal_connect(password, "button-press-event", G_CALLBACK(on_button), NULL);
  }
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_command, NULL);
  gtk_widget_show_all(window);
  if (cover) gdk_window_add_filter(gtk_widget_get_window(window), on_x_event, NULL);
  if (text_view) gtk_widget_grab_focus(text_view);
  gtk_main();
  return 0;
}
