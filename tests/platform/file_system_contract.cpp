/*
 * Checks, case by case, how an implementation of the file system interface behaves when files are
 * opened, claimed, renamed, replaced and written, with names changed underneath it. A case gets a
 * contract_subject, sets up files through it, acts through fs() or a held file, then looks at the
 * result from outside with read(). The cases reuse the same few entry names and one compares a
 * whole listing, so a subject has to start with an empty directory. Optional abilities are probed
 * first, and the answer picks which outcome is expected. The small helpers at the top build the
 * common starting states, and the table at the end is what callers get through
 * file_system_contract().
 */
#include "platform/file_system_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <vector>

namespace kelvor::testing {

namespace {

// Opens the entry but does not claim it. A failed open is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, so callers test the pointer themselves before
// they use it.
std::unique_ptr<held_file> hold(contract_subject& s, std::string_view entry,
                                access_need need = access_need::read_write) {
  std::unique_ptr<held_file> held;
  EXPECT_EQ(s.fs().open_for_update(s.name(entry), need, held), 0) << entry;
  return held;
}

// Stops at the first negative value from get(), so the end of the data and a read error look the
// same here. A cut-off read shows up when the caller compares the text.
std::string read_all(char_stream& stream) {
  std::string text;
  for (int c; (c = stream.get()) >= 0;) text += static_cast<char>(c);
  return text;
}

// The platform's sign of a new file whose contents are not complete, as
// the half-written rule reads it with a backup beside the file.
bool bears_incomplete_sign(contract_subject& s, const file_status& status) {
  // The second argument is the same for each call: a backup exists and the mark is absent. What
  // changes the answer is therefore the status alone, which is what the cases want to test.
  return s.fs().unfinished_update(status, {true, update_mark::absent}).half_written();
}

// The cast keeps bytes from 0x80 up from reaching put() as negative numbers where char is signed.
// Results of put() are not looked at; callers check the sync or the close that follows.
void put_all(char_stream& stream, std::string_view text) {
  for (const char c : text) stream.put(static_cast<unsigned char>(c));
}

// If the status call fails, the failure is recorded and the status comes back as far as it was
// filled in, so the expectations that follow may fail as well.
file_status status_of(contract_subject& s, std::string_view entry) {
  file_status status;
  EXPECT_EQ(s.fs().status(s.name(entry), status), 0) << entry;
  return status;
}

// What the next run sees of a file: refused for writing, at the open or at
// the access test.
int write_access(contract_subject& s, std::string_view entry) {
  // The held file is local, so it is released on return and does not stand in the way of later
  // steps of the case. Zero means that both the open and the access test passed.
  std::unique_ptr<held_file> held;
  if (const int err = s.fs().open_for_update(s.name(entry), access_need::read_write, held);
      err != 0) {
    return err;
  }
  return held->access_test(access_need::read_write);
}

// The first steps of an update: a.vyk held, its status taken, renamed to
// its backup name a.&&&.
struct renamed_file {
  // Stays null when the open failed, which is why the cases assert it right after calling
  // renamed().
  std::unique_ptr<held_file> held;
  file_status replaced;
};

// The status is taken before the rename and handed on to create_successor(), which needs it to
// give the new file the old one's mode. On return a.vyk is free, a.&&& has the old bytes and the
// held file goes by the name a.&&&.
renamed_file renamed(contract_subject& s, std::string_view old_bytes = "old") {
  s.write("a.vyk", old_bytes);
  renamed_file r{hold(s, "a.vyk"), {}};
  if (!r.held) return r;
  EXPECT_EQ(r.held->status(r.replaced), 0);
  EXPECT_EQ(r.held->rename_to(s.name("a.&&&")), 0);
  return r;
}

// The new a.vyk of a renamed file, written whole and closed.
void write_successor(contract_subject& s, renamed_file& r, std::string_view text) {
  // An ASSERT that fails here leaves only this helper; the case that called it carries on. The
  // stream is gone on return, but the held file still knows the successor, so remove_successor()
  // can be tried afterwards.
  auto created = r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, {r.replaced});
  ASSERT_TRUE(created.stream) << created.error;
  put_all(*created.stream, text);
  ASSERT_EQ(created.stream->close(), 0);
}

void status_follows_links_and_tells_files_from_directories(contract_subject& s) {
  s.write("a.vyk", "12345");
  s.make_directory("sub");
  const file_status file = status_of(s, "a.vyk");
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.regular);
  EXPECT_FALSE(status_of(s, "sub").regular);
  file_status missing;
  // The output status is a separate object, so the failed call cannot disturb the values checked
  // above.
  EXPECT_EQ(s.fs().status(s.name("missing"), missing), ENOENT);
  // A link must report its target: 5 bytes and regular. A status of the link itself would not be
  // regular.
  if (s.make_link("link", "a.vyk")) {
    const file_status through = status_of(s, "link");
    EXPECT_EQ(through.size, 5u);
    EXPECT_TRUE(through.regular);
  }
}

void resolve_link_gives_the_name_a_chain_of_links_ends_at(contract_subject& s) {
  s.write("a.vyk", "x");
  std::string target;
  // A name that is no link resolves to itself, so callers need not test for a link first.
  ASSERT_EQ(s.fs().resolve_link(s.name("a.vyk"), target), 0);
  EXPECT_EQ(target, s.name("a.vyk"));
  // Once one link could be made the platform has links, so the rest are asserted. The chain runs
  // second, first, a.vyk, and the answer must be the full name of a.vyk and not the halfway name
  // first. A chain that ends at no file gives ENOENT, and one that never ends gives ELOOP.
  if (!s.make_link("first", "a.vyk")) return;
  ASSERT_TRUE(s.make_link("second", "first"));
  ASSERT_TRUE(s.make_link("dangling", "gone"));
  ASSERT_TRUE(s.make_link("loop_a", "loop_b"));
  ASSERT_TRUE(s.make_link("loop_b", "loop_a"));
  ASSERT_EQ(s.fs().resolve_link(s.name("second"), target), 0);
  EXPECT_EQ(target, s.name("a.vyk"));
  EXPECT_EQ(s.fs().resolve_link(s.name("dangling"), target), ENOENT);
  EXPECT_EQ(s.fs().resolve_link(s.name("loop_a"), target), ELOOP);
}

void a_stream_reads_what_was_written_and_an_exclusive_one_replaces_nothing(contract_subject& s) {
  s.write("a.vyk", "old");
  create_options exclusive;
  exclusive.exclusive = true;
  const auto refused = s.fs().open_stream(s.name("a.vyk"), stream_mode::write_binary, exclusive);
  EXPECT_FALSE(refused.stream);
  EXPECT_EQ(refused.error, EEXIST);
  // The refusal has to come before any truncation: an open that emptied the file and then failed
  // would leave "" here.
  EXPECT_EQ(s.read("a.vyk"), "old");

  auto written = s.fs().open_stream(s.name("new.vyk"), stream_mode::write_binary, {});
  ASSERT_TRUE(written.stream) << written.error;
  put_all(*written.stream, "fresh");
  ASSERT_EQ(written.stream->close(), 0);
  EXPECT_EQ(s.read("new.vyk"), "fresh");
  auto read = s.fs().open_stream(s.name("new.vyk"), stream_mode::read_binary, {});
  ASSERT_TRUE(read.stream) << read.error;
  EXPECT_EQ(read_all(*read.stream), "fresh");
  EXPECT_EQ(s.fs().open_stream(s.name("missing"), stream_mode::read_text, {}).error, ENOENT);
}

void an_update_opens_no_missing_name_no_directory_and_no_link(contract_subject& s) {
  std::unique_ptr<held_file> held;
  // The same pointer is passed to each open that must fail; the cases look at the error code and
  // never at what the pointer holds then.
  EXPECT_EQ(s.fs().open_for_update(s.name("missing"), access_need::read_write, held), ENOENT);
  s.make_directory("sub");
  EXPECT_EQ(s.fs().open_for_update(s.name("sub"), access_need::read_write, held), EISDIR);
  s.write("a.vyk", "x");
  if (!s.make_link("link", "a.vyk")) return;
  EXPECT_EQ(s.fs().open_for_update(s.name("link"), access_need::read_write, held), ELOOP);
  // Opening a neighbour starts from a held file, so a.vyk is held first. The link leads to that
  // very file and is still refused, because it is the link as such that counts and not where it
  // ends.
  auto beside = hold(s, "a.vyk");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->open_neighbour(s.name("link"), access_need::write, held), ELOOP);
}

void a_read_only_open_reads_a_read_only_file_and_follows_no_link(contract_subject& s) {
  s.write("ro.vyk", "bytes", false);
  std::unique_ptr<held_file> held;
  const int err = s.fs().open_for_reading(s.name("ro.vyk"), held);
  if (err == ENOSYS) return;  // the platform opens by name only
  ASSERT_EQ(err, 0);
  file_status status;
  ASSERT_EQ(held->status(status), 0);
  EXPECT_TRUE(status.regular);
  EXPECT_EQ(status.size, 5u);
  // The second pass must start at the first byte again. If the two streams shared one read
  // position, the first would use up the 5 bytes and the second would return an empty text.
  for (int pass = 0; pass < 2; ++pass) {  // every pass of a check through the one open
    auto read = held->read_stream(stream_mode::read_binary);
    ASSERT_TRUE(read.stream) << read.error;
    EXPECT_EQ(read_all(*read.stream), "bytes");
  }
  std::unique_ptr<held_file> other;
  EXPECT_EQ(s.fs().open_for_reading(s.name("missing"), other), ENOENT);
  if (s.make_link("link", "ro.vyk")) {
    EXPECT_EQ(s.fs().open_for_reading(s.name("link"), other), ELOOP);
  }
}

// The two files differ in length, 3 bytes against 12, so a status looked up by name would show at
// once in the size. The identity is compared as well, since a different file could have the same
// size.
void the_held_file_tells_its_own_status_whatever_its_name_leads_to(contract_subject& s) {
  s.write("a.vyk", "old");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  file_status before;
  ASSERT_EQ(held->status(before), 0);
  s.rename("a.vyk", "moved");
  s.write("a.vyk", "another file");
  file_status after;
  ASSERT_EQ(held->status(after), 0);
  EXPECT_EQ(after.size, 3u);
  EXPECT_EQ(after.identity, before.identity);
}

void a_second_claimer_is_refused_until_the_claim_ends(contract_subject& s) {
  s.write("a.vyk", "x");
  // Both opens succeed, as holding a file does not claim it. The claims conflict although they
  // come from one process, so a claim belongs to the held object and not to the process.
  auto first = hold(s, "a.vyk");
  auto second = hold(s, "a.vyk");
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->claim(), 0);
  EXPECT_EQ(second->claim(), busy_error);
  // Destroying the holder ends its claim. The second claimer may then try again with the same
  // object: its earlier refusal does not stick.
  first.reset();
  ASSERT_EQ(second->claim(), 0);
  // The second object stays alive while the third claims, which shows that end_claims() alone
  // frees the file without the object being destroyed.
  second->end_claims();  // the object may stay a while; the claim is gone
  auto third = hold(s, "a.vyk");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->claim(), 0);
}

// Takes one held file through three states of its name: nothing there, a different file there, its
// own file back. Only the last lets it claim, so the name must be checked anew at each claim() and
// not just at the open.
void a_claim_is_refused_while_the_name_leads_elsewhere(contract_subject& s) {
  s.write("a.vyk", "mine");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  s.rename("a.vyk", "moved");
  EXPECT_EQ(held->claim(), busy_error);
  s.write("a.vyk", "another file at the name");
  EXPECT_EQ(held->claim(), busy_error);
  s.remove("a.vyk");
  s.rename("moved", "a.vyk");
  EXPECT_EQ(held->claim(), 0);
}

void the_update_mark_names_its_file_or_is_refused_where_none_is_kept(contract_subject& s) {
  s.write("a.vyk", "x");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  // A platform that refuses the mark must also say that it cannot tell, not that the mark is
  // absent: absent would be a statement about the file that it has no means to make.
  if (held->set_update_mark(true) != 0) {
    EXPECT_EQ(held->mark(), update_mark::cannot_tell);
    std::string owner;
    EXPECT_NE(held->mark_owner(owner), 0);
    return;
  }
  EXPECT_EQ(held->mark(), update_mark::present);
  // Flushing the contents must still work while the mark is set.
  EXPECT_EQ(held->sync_contents(), 0);
  std::string owner;
  ASSERT_EQ(held->mark_owner(owner), 0);
  EXPECT_EQ(owner, "a.vyk");
  // It names the entry the file had when it was marked, wherever it is now.
  ASSERT_EQ(held->rename_to(s.name("a.&&&")), 0);
  // The owner is what was recorded when the mark was set. An answer derived from the current name
  // would give a.&&& here.
  ASSERT_EQ(held->mark_owner(owner), 0);
  EXPECT_EQ(owner, "a.vyk");
  ASSERT_EQ(held->set_update_mark(false), 0);
  EXPECT_EQ(held->mark(), update_mark::absent);
  // With the mark gone there is no owner to report, and that is an error of its own, not an empty
  // name. Clearing a mark that is already clear succeeds, so a caller may clear without asking
  // first.
  EXPECT_EQ(held->mark_owner(owner), ENODATA);
  EXPECT_EQ(held->set_update_mark(false), 0);
}

void a_neighbours_mark_is_read_without_following_a_link(contract_subject& s) {
  s.write("a.vyk", "x");
  s.write("b.vyk", "y");
  auto marked = hold(s, "b.vyk");
  auto looking = hold(s, "a.vyk");
  ASSERT_TRUE(marked && looking);
  if (marked->set_update_mark(true) != 0) {
    EXPECT_EQ(looking->neighbour_mark(s.name("b.vyk")), update_mark::cannot_tell);
    return;
  }
  EXPECT_EQ(looking->neighbour_mark(s.name("b.vyk")), update_mark::present);
  EXPECT_EQ(looking->neighbour_mark(s.name("a.vyk")), update_mark::absent);
  // A missing neighbour gives cannot_tell, as absent is kept for a file that was looked at and has
  // no mark.
  EXPECT_EQ(looking->neighbour_mark(s.name("missing")), update_mark::cannot_tell);
  if (s.make_link("link", "b.vyk")) {
    // The link's target does bear the mark, so an implementation that followed the link would
    // answer present.
    EXPECT_EQ(looking->neighbour_mark(s.name("link")), update_mark::cannot_tell);
  }
}

void a_read_only_file_is_refused_for_writing_to_everyone(contract_subject& s) {
  s.write("ro.vyk", "x", false);
  s.write("rw.vyk", "x");
  EXPECT_EQ(write_access(s, "ro.vyk"), EACCES);
  EXPECT_EQ(write_access(s, "rw.vyk"), 0);
  // A read-only stale backup, opened beside the file, is refused as well.
  auto beside = hold(s, "rw.vyk");
  ASSERT_TRUE(beside);
  std::unique_ptr<held_file> stale;
  const int opened = beside->open_neighbour(s.name("ro.vyk"), access_need::write, stale);
  // A platform may refuse at the open or only at the access test. The expression takes the open's
  // error if there was one and otherwise asks the test; either way the answer has to be EACCES.
  EXPECT_EQ(opened == 0 ? stale->access_test(access_need::write) : opened, EACCES);
}

void rename_to_never_replaces_and_moves_the_held_name(contract_subject& s) {
  s.write("a.vyk", "mine");
  s.write("a.&&&", "someone's");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  // The refusal must leave both files as they were, so the two reads after it check the source as
  // well as the target.
  EXPECT_EQ(held->rename_to(s.name("a.&&&")), EEXIST);
  EXPECT_EQ(s.read("a.vyk"), "mine");
  EXPECT_EQ(s.read("a.&&&"), "someone's");
  s.remove("a.&&&");
  ASSERT_EQ(held->rename_to(s.name("a.&&&")), 0);
  EXPECT_EQ(s.read("a.&&&"), "mine");
  // read() returns an empty optional for a missing file, so this tests that the name is free. An
  // existing file of zero bytes would still count as there.
  EXPECT_FALSE(s.read("a.vyk"));
  // A successful rename_to() must also update the name kept in the held file. If that were still
  // a.vyk, this remove would look at a free name and leave a.&&& behind.
  ASSERT_EQ(held->remove(), 0);  // the held name is the new one
  EXPECT_FALSE(s.read("a.&&&"));
}

// The held file is at moved while a stranger stands at a.vyk. A rename by name alone would carry
// the stranger off to the backup name, so the call has to compare the file at the name with the
// held one first.
void rename_to_refuses_a_name_swapped_since_the_open(contract_subject& s) {
  s.write("a.vyk", "mine");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  s.rename("a.vyk", "moved");
  s.write("a.vyk", "swapped in");
  EXPECT_EQ(held->rename_to(s.name("a.&&&")), busy_error);
  EXPECT_EQ(s.read("a.vyk"), "swapped in");
  EXPECT_EQ(s.read("moved"), "mine");
  EXPECT_FALSE(s.read("a.&&&"));
}

void remove_deletes_the_held_file_and_nothing_else(contract_subject& s) {
  s.write("a.vyk", "mine");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  s.rename("a.vyk", "moved");
  s.write("a.vyk", "swapped in");
  // Refusing is right even though the held file still exists under another name: the file at the
  // held name is someone else's. Once the own file is back at a.vyk the same call succeeds.
  EXPECT_EQ(held->remove(), busy_error);
  EXPECT_EQ(s.read("a.vyk"), "swapped in");
  s.remove("a.vyk");
  s.rename("moved", "a.vyk");
  ASSERT_EQ(held->remove(), 0);
  EXPECT_FALSE(s.read("a.vyk"));
}

// The roll-back: the backup back over the partial output in one step. Where
// the rename exchanges the names, the output stands at the backup name
// afterwards, for the caller to delete once the rename is durable.
void replace_puts_the_held_file_over_the_name(contract_subject& s) {
  // Before the replace, a.&&& has "old" and is the held file, and a.vyk has "partial". Afterwards
  // a.vyk must have "old", while a.&&& is either free (a plain rename) or has "partial" (an
  // exchange).
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  write_successor(s, r, "partial");
  ASSERT_EQ(r.held->replace(s.name("a.vyk")), 0);
  EXPECT_EQ(s.read("a.vyk"), "old");
  const auto moved_aside = s.read("a.&&&");
  if (moved_aside) {
    EXPECT_EQ(*moved_aside, "partial");
  }
  // The output is recognised as the successor although it now stands at another name than the one
  // it was created at. The removal must succeed exactly when something was moved aside and fail
  // when the name is free.
  EXPECT_EQ(r.held->remove_successor(s.name("a.&&&")) == 0, moved_aside.has_value());
  EXPECT_FALSE(s.read("a.&&&"));
  // The held name is the one replaced.
  ASSERT_EQ(r.held->rename_to(s.name("a.&&&")), 0);
  // This rename could work only if replace() had moved the held name on to a.vyk; otherwise it
  // would have started from a.&&&, which was just emptied.
  EXPECT_EQ(s.read("a.&&&"), "old");
}

void replace_moves_nothing_once_the_held_name_leads_elsewhere(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  write_successor(s, r, "partial");
  s.rename("a.&&&", "moved");
  s.write("a.&&&", "someone's");
  // Three files are in play: the held one at moved, a stranger at a.&&& and the partial output at
  // a.vyk. The reads that follow check that each one kept its place and its bytes.
  EXPECT_EQ(r.held->replace(s.name("a.vyk")), busy_error);
  EXPECT_EQ(s.read("a.&&&"), "someone's");
  EXPECT_EQ(s.read("moved"), "old");
  EXPECT_EQ(s.read("a.vyk"), "partial");
}

// The recovery: a killed run's new file, looked at, then replaced by its
// backup; what the exchange moved aside goes only while it is that file.
void the_moved_aside_file_goes_only_while_it_is_the_file_looked_at(contract_subject& s) {
  // Both files are written from outside, so this held file has created no successor. That is why
  // the clean-up goes through remove_displaced() with an identity and not through
  // remove_successor().
  s.write("a.vyk", "half");
  s.write("a.&&&", "old");
  auto backup = hold(s, "a.&&&");
  ASSERT_TRUE(backup);
  file_status looked_at;
  // The identity has to be taken before the replace, because afterwards a.vyk leads to the
  // backup's own file.
  ASSERT_EQ(backup->neighbour_status(s.name("a.vyk"), looked_at), 0);
  ASSERT_EQ(backup->replace(s.name("a.vyk")), 0);
  EXPECT_EQ(s.read("a.vyk"), "old");
  // After a plain rename nothing was moved aside, so there is nothing to remove and the call must
  // report an error.
  if (!s.read("a.&&&")) {
    EXPECT_NE(backup->remove_displaced(s.name("a.&&&"), looked_at.identity), 0);
    return;
  }
  EXPECT_EQ(s.read("a.&&&"), "half");
  s.rename("a.&&&", "moved");
  s.write("a.&&&", "someone's");
  // The name is right but the file there is not the one looked at, so it must survive. With the
  // half-written file back at the name, the same identity lets the removal through.
  EXPECT_EQ(backup->remove_displaced(s.name("a.&&&"), looked_at.identity), busy_error);
  EXPECT_EQ(s.read("a.&&&"), "someone's");
  s.remove("a.&&&");
  s.rename("moved", "a.&&&");
  EXPECT_EQ(backup->remove_displaced(s.name("a.&&&"), looked_at.identity), 0);
  EXPECT_FALSE(s.read("a.&&&"));
}

void remove_successor_deletes_the_last_successor_and_nothing_else(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  s.write("other", "never a successor");
  // No successor has been created yet, so the call has nothing it may delete, even though the file
  // named exists.
  EXPECT_NE(r.held->remove_successor(s.name("other")), 0);
  write_successor(s, r, "partial");
  s.rename("a.vyk", "moved");
  s.write("a.vyk", "swapped in");
  EXPECT_EQ(r.held->remove_successor(s.name("a.vyk")), busy_error);
  EXPECT_EQ(s.read("a.vyk"), "swapped in");
  s.remove("a.vyk");
  s.rename("moved", "a.vyk");
  EXPECT_EQ(r.held->remove_successor(s.name("a.vyk")), 0);
  EXPECT_FALSE(s.read("a.vyk"));
  // The successor is already gone, so a second removal fails and is not quietly counted as done.
  EXPECT_NE(r.held->remove_successor(s.name("a.vyk")), 0);
  EXPECT_EQ(s.read("other"), "never a successor");
  EXPECT_EQ(s.read("a.&&&"), "old");
}

// The backup name swapped for a file the run must not read (a link to it
// where the platform has links): the held file's own bytes, or nothing.
void read_stream_reads_the_held_bytes_or_none(contract_subject& s) {
  s.write("secret", "not for the output");
  renamed_file r = renamed(s, "old bytes");
  ASSERT_TRUE(r.held);
  s.rename("a.&&&", "away");
  // Where links cannot be made, an ordinary file takes the backup name. Both variants catch a
  // stream that is opened again by name.
  if (!s.make_link("a.&&&", "secret")) s.write("a.&&&", "not for the output");
  for (int pass = 0; pass < 2; ++pass) {  // the pre-scan and the conversion
    auto read = r.held->read_stream(stream_mode::read_binary);
    // Two outcomes are accepted: an implementation that reads through its open file gives the old
    // bytes, and one that has to go by name must notice the swap and give busy_error. The foreign
    // text fails the case.
    if (read.stream) {
      EXPECT_EQ(read_all(*read.stream), "old bytes");
    } else {
      EXPECT_EQ(read.error, busy_error);
    }
  }
}

void a_successor_is_created_only_at_a_free_name(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  s.write("a.vyk", "someone's");
  auto refused = r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, {r.replaced});
  EXPECT_FALSE(refused.stream);
  EXPECT_EQ(refused.error, EEXIST);
  EXPECT_EQ(s.read("a.vyk"), "someone's");
  s.remove("a.vyk");
  s.write("victim", "precious");
  // With links, two further traps are set: one to a file that must keep its contents, and one to a
  // name with no file, where a create that followed the link would make nowhere. Both must count
  // as occupied names.
  if (!s.make_link("a.vyk", "victim")) return;
  ASSERT_TRUE(s.make_link("dangling", "nowhere"));
  for (const char* planted : {"a.vyk", "dangling"}) {
    auto through = r.held->create_successor(s.name(planted), stream_mode::write_binary, {r.replaced});
    EXPECT_FALSE(through.stream) << planted;
    EXPECT_EQ(through.error, EEXIST) << planted;
  }
  EXPECT_EQ(s.read("victim"), "precious");
  EXPECT_FALSE(s.read("nowhere"));
}

// The half-written sign: a killed run's new file is one the next run
// refuses, and the platform tells it apart; complete, it has the old bits.
void a_successor_is_half_written_until_its_contents_are_complete(contract_subject& s) {
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "synced, then closed" : "closed");
    renamed_file r = renamed(s);
    ASSERT_TRUE(r.held);
    // The finished old file is checked first, to show that the sign does not appear on every file
    // that is looked at.
    EXPECT_FALSE(bears_incomplete_sign(s, r.replaced));
    auto created =
        r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, {r.replaced});
    ASSERT_TRUE(created.stream) << created.error;
    put_all(*created.stream, "data");
    EXPECT_TRUE(bears_incomplete_sign(s, status_of(s, "a.vyk")));
    EXPECT_EQ(write_access(s, "a.vyk"), EACCES);
    // A sync already completes the file, before the close. In the other pass there is no sync, and
    // the close alone has to complete it.
    if (synced) {
      ASSERT_EQ(created.stream->sync(), 0);
      EXPECT_FALSE(bears_incomplete_sign(s, status_of(s, "a.vyk")));
    }
    ASSERT_EQ(created.stream->close(), 0);
    const file_status complete = status_of(s, "a.vyk");
    EXPECT_FALSE(bears_incomplete_sign(s, complete));
    EXPECT_EQ(complete.mode, r.replaced.mode);
    EXPECT_EQ(s.read("a.vyk"), "data");
    // Clears the ground for the second pass. A leftover a.&&& would make the rename_to() in
    // renamed() fail with EEXIST.
    r.held.reset();
    s.remove("a.vyk");
    s.remove("a.&&&");
  }
  s.make_directory("sub");
  // A directory must not be taken for a half-written file, whatever its mode looks like.
  EXPECT_FALSE(bears_incomplete_sign(s, status_of(s, "sub")));
}

// A conversion that gave up (a read failed, a signal came) closes its new
// file as it stands: neither a sync nor the close completes it, and the
// roll-back puts the old file over it all the same.
void an_abandoned_successor_stays_half_written_until_replaced(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  auto created = r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, {r.replaced});
  ASSERT_TRUE(created.stream) << created.error;
  put_all(*created.stream, "partial");
  // Comes before the sync and the close, as either of them would otherwise complete the file. Both
  // still return 0: abandoning is no error of the stream, it just leaves the sign in place.
  created.stream->abandon();
  EXPECT_EQ(created.stream->sync(), 0);
  ASSERT_EQ(created.stream->close(), 0);
  EXPECT_TRUE(bears_incomplete_sign(s, status_of(s, "a.vyk")));
  EXPECT_EQ(write_access(s, "a.vyk"), EACCES);
  ASSERT_EQ(r.held->replace(s.name("a.vyk")), 0);
  EXPECT_EQ(s.read("a.vyk"), "old");
  // The sign went with the partial file. The old file kept its own mode through the replace.
  EXPECT_FALSE(bears_incomplete_sign(s, status_of(s, "a.vyk")));
  if (s.read("a.&&&")) {
    EXPECT_EQ(r.held->remove_successor(s.name("a.&&&")), 0);
  }
  EXPECT_FALSE(s.read("a.&&&"));
}

void a_successor_is_claimed_until_its_stream_is_closed(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  auto created = r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, {r.replaced});
  ASSERT_TRUE(created.stream) << created.error;
  put_all(*created.stream, "data");
  {
    // Without bits it may not open at all, which refuses another run too.
    std::unique_ptr<held_file> other;
    // Asks only for reading, which leaves the open the best chance to succeed and so lets the
    // claim itself be tested.
    if (s.fs().open_for_update(s.name("a.vyk"), access_need::read, other) == 0) {
      EXPECT_EQ(other->claim(), busy_error);
    }
  }
  ASSERT_EQ(created.stream->close(), 0);
  // The holder of the old file is still alive here, so what ended the claim on the new file is the
  // close of its stream.
  auto after = hold(s, "a.vyk");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->claim(), 0);
}

void a_successor_keeps_the_times_asked_for(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  file_status replaced = r.replaced;
  // Two times well in the past and different from each other, so neither the time of writing nor a
  // swap of the two could pass. They are checked after the close, since writing the data changes
  // the modification time.
  replaced.access_time = {1'200'000'000, 0};
  replaced.modification_time = {1'000'000'000, 0};
  auto created =
      r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, {replaced, true});
  ASSERT_TRUE(created.stream) << created.error;
  ASSERT_EQ(created.stream->close(), 0);
  const file_status status = status_of(s, "a.vyk");
  EXPECT_EQ(status.access_time, replaced.access_time);
  EXPECT_EQ(status.modification_time, replaced.modification_time);
}

// Where contents are compared, a successor with exactly the old bytes is
// left without bits (the old file goes back over it); one that differs is
// completed as any other.
void an_unchanged_successor_is_left_incomplete_where_contents_are_compared(contract_subject& s) {
  renamed_file r = renamed(s, "same bytes\n");
  ASSERT_TRUE(r.held);
  // One held file creates both successors in turn. This works because each pass ends by removing
  // its own, which frees a.vyk for the next create.
  for (const std::string_view text : {"same bytes\n", "other bytes\n"}) {
    SCOPED_TRACE(text);
    const bool same = text == "same bytes\n";
    successor_request request{r.replaced};
    request.leave_unchanged_alone = true;
    auto created = r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, request);
    ASSERT_TRUE(created.stream) << created.error;
    put_all(*created.stream, text);
    ASSERT_EQ(created.stream->close(), 0);
    // Both conditions are needed. The same 11 bytes are left alone only where contents are
    // compared; elsewhere they are completed like the 12 bytes of the other text, and
    // successor_unchanged() must then be false.
    const bool left_alone = same && r.held->compares_contents();
    EXPECT_EQ(r.held->successor_unchanged(), left_alone);
    const file_status written = status_of(s, "a.vyk");
    EXPECT_EQ(bears_incomplete_sign(s, written), left_alone);
    EXPECT_EQ(written.size, text.size());  // without bits, only the superuser could read it
    ASSERT_EQ(r.held->remove_successor(s.name("a.vyk")), 0);
  }
}

void the_directory_is_seen_as_it_is_and_no_link_is_followed(contract_subject& s) {
  s.write("a.vyk", "12345");
  s.write("b.vyk", "xy");
  s.make_directory("sub");
  const bool links = s.make_link("link", "b.vyk");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  std::vector<std::string> names;
  ASSERT_EQ(held->directory_names(names), 0);
  // The order of a listing is not promised, so both sides are sorted. The names come back in full,
  // and the held file itself and a link are among them.
  std::ranges::sort(names);
  std::vector<std::string> expected = {s.name("a.vyk"), s.name("b.vyk"), s.name("sub")};
  if (links) expected.push_back(s.name("link"));
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);

  file_status status;
  ASSERT_EQ(held->neighbour_status(s.name("b.vyk"), status), 0);
  EXPECT_TRUE(status.regular);
  EXPECT_EQ(status.size, 2u);
  ASSERT_EQ(held->neighbour_status(s.name("sub"), status), 0);
  EXPECT_FALSE(status.regular);
  EXPECT_EQ(held->neighbour_status(s.name("missing"), status), ENOENT);
  if (links) {
    // The link leads to a regular file, so a false here can only come from looking at the link
    // itself.
    ASSERT_EQ(held->neighbour_status(s.name("link"), status), 0);
    EXPECT_FALSE(status.regular);
  }
}

void a_listing_tells_each_kind_and_follows_a_link_only_when_asked(contract_subject& s) {
  // Written before any call makes d, so a subject's write() has to provide the parent directory.
  // The link made below has the target sub, which is counted from the directory the link is in.
  s.write("d/file.vyk", "1\n");
  s.make_directory("d/sub");
  s.write("d/sub/x", "");
  const bool links = s.make_link("d/to_sub", "sub");
  std::vector<directory_entry> entries;
  ASSERT_EQ(s.fs().list_directory(s.name("d"), false, entries), 0);
  std::map<std::string, entry_kind> kinds;
  // Here the entries have bare names, unlike the full ones from directory_names(). The map makes
  // the comparison independent of their order.
  for (const auto& entry : entries) kinds[entry.name] = entry.kind;
  std::map<std::string, entry_kind> expected = {{"file.vyk", entry_kind::regular},
                                                {"sub", entry_kind::directory}};
  if (links) expected["to_sub"] = entry_kind::other;
  EXPECT_EQ(kinds, expected);
  std::vector<directory_entry> more;
  EXPECT_EQ(s.fs().list_directory(s.name("d/file.vyk"), true, more), ENOTDIR);
  EXPECT_EQ(s.fs().list_directory(s.name("none"), true, more), ENOENT);
  if (!links) return;
  // Platforms differ in how they refuse a link where a directory is wanted, so two codes are
  // accepted. The vector has been through three failed calls by then and must still be empty.
  const int refused = s.fs().list_directory(s.name("d/to_sub"), false, more);
  EXPECT_TRUE(refused == ELOOP || refused == ENOTDIR) << refused;
  EXPECT_TRUE(more.empty());
  ASSERT_EQ(s.fs().list_directory(s.name("d/to_sub"), true, more), 0);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].name, "x");
}

void the_directory_the_file_and_its_file_system_are_flushed(contract_subject& s) {
  s.write("a.vyk", "x");
  auto held = hold(s, "a.vyk");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->sync_directory(), 0);
  EXPECT_EQ(held->sync_contents(), 0);
  const int marks = held->sync_marks();
  // Only this flush may be answered with ENOSYS; the directory and the contents have to be flushed
  // on each platform.
  EXPECT_TRUE(marks == 0 || marks == ENOSYS) << marks;
}

// A batch's new file: closed without bits, completed, flushed and closed
// later through the held file. Where each file is flushed on its own
// nothing is deferred, and these calls fail.
void a_deferred_successor_is_completed_and_closed_later(contract_subject& s) {
  renamed_file r = renamed(s);
  ASSERT_TRUE(r.held);
  // One file per flush means that there is no batch to defer for, so completing a successor must
  // fail, and the rest of the case does not apply.
  if (s.fs().files_per_flush() == 1) {
    EXPECT_NE(r.held->complete_successor(), 0);
    return;
  }
  successor_request request{r.replaced};
  request.defer_completion = true;
  auto created = r.held->create_successor(s.name("a.vyk"), stream_mode::write_binary, request);
  ASSERT_TRUE(created.stream) << created.error;
  put_all(*created.stream, "data");
  ASSERT_EQ(created.stream->close(), 0);
  EXPECT_TRUE(bears_incomplete_sign(s, status_of(s, "a.vyk")));
  file_status deferred;
  // The stream is closed, yet the held file can still ask about the new file. Comparing identities
  // with the file at the name shows that it is the same one.
  ASSERT_EQ(r.held->successor_status(deferred), 0);
  file_status at_name;
  ASSERT_EQ(r.held->neighbour_status(s.name("a.vyk"), at_name), 0);
  EXPECT_EQ(deferred.identity, at_name.identity);
  // The contents are flushed while the file still bears the half-written sign, and completed only
  // after that. In this order the sign is not lifted from data that has yet to be flushed.
  EXPECT_EQ(r.held->sync_successor(), 0);
  ASSERT_EQ(r.held->complete_successor(), 0);
  ASSERT_EQ(r.held->successor_status(deferred), 0);
  EXPECT_FALSE(bears_incomplete_sign(s, deferred));
  EXPECT_EQ(deferred.mode, r.replaced.mode);
  const int whole = r.held->sync_file_system();
  EXPECT_TRUE(whole == 0 || whole == ENOSYS) << whole;
  {
    auto other = hold(s, "a.vyk");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->claim(), busy_error);  // claimed until its descriptor is closed
  }
  // With deferred completion the claim outlives the stream and ends here, so another run cannot
  // take the file between the close of the stream and its completion.
  EXPECT_EQ(r.held->close_successor(), 0);
  auto other = hold(s, "a.vyk");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->claim(), 0);
  EXPECT_EQ(s.read("a.vyk"), "data");
}

// A case runs only if it is listed here. Nothing but the spelling ties the text to the function,
// so rename both together; the text becomes part of a test name and must keep to letters and
// underscores.
constexpr std::array cases = {
    contract_case{"status_follows_links_and_tells_files_from_directories",
                  status_follows_links_and_tells_files_from_directories},
    contract_case{"resolve_link_gives_the_name_a_chain_of_links_ends_at",
                  resolve_link_gives_the_name_a_chain_of_links_ends_at},
    contract_case{"a_stream_reads_what_was_written_and_an_exclusive_one_replaces_nothing",
                  a_stream_reads_what_was_written_and_an_exclusive_one_replaces_nothing},
    contract_case{"an_update_opens_no_missing_name_no_directory_and_no_link",
                  an_update_opens_no_missing_name_no_directory_and_no_link},
    contract_case{"a_read_only_open_reads_a_read_only_file_and_follows_no_link",
                  a_read_only_open_reads_a_read_only_file_and_follows_no_link},
    contract_case{"the_held_file_tells_its_own_status_whatever_its_name_leads_to",
                  the_held_file_tells_its_own_status_whatever_its_name_leads_to},
    contract_case{"a_second_claimer_is_refused_until_the_claim_ends",
                  a_second_claimer_is_refused_until_the_claim_ends},
    contract_case{"a_claim_is_refused_while_the_name_leads_elsewhere",
                  a_claim_is_refused_while_the_name_leads_elsewhere},
    contract_case{"the_update_mark_names_its_file_or_is_refused_where_none_is_kept",
                  the_update_mark_names_its_file_or_is_refused_where_none_is_kept},
    contract_case{"a_neighbours_mark_is_read_without_following_a_link",
                  a_neighbours_mark_is_read_without_following_a_link},
    contract_case{"a_read_only_file_is_refused_for_writing_to_everyone",
                  a_read_only_file_is_refused_for_writing_to_everyone},
    contract_case{"rename_to_never_replaces_and_moves_the_held_name",
                  rename_to_never_replaces_and_moves_the_held_name},
    contract_case{"rename_to_refuses_a_name_swapped_since_the_open",
                  rename_to_refuses_a_name_swapped_since_the_open},
    contract_case{"remove_deletes_the_held_file_and_nothing_else",
                  remove_deletes_the_held_file_and_nothing_else},
    contract_case{"replace_puts_the_held_file_over_the_name",
                  replace_puts_the_held_file_over_the_name},
    contract_case{"replace_moves_nothing_once_the_held_name_leads_elsewhere",
                  replace_moves_nothing_once_the_held_name_leads_elsewhere},
    contract_case{"the_moved_aside_file_goes_only_while_it_is_the_file_looked_at",
                  the_moved_aside_file_goes_only_while_it_is_the_file_looked_at},
    contract_case{"remove_successor_deletes_the_last_successor_and_nothing_else",
                  remove_successor_deletes_the_last_successor_and_nothing_else},
    contract_case{"read_stream_reads_the_held_bytes_or_none",
                  read_stream_reads_the_held_bytes_or_none},
    contract_case{"a_successor_is_created_only_at_a_free_name",
                  a_successor_is_created_only_at_a_free_name},
    contract_case{"a_successor_is_half_written_until_its_contents_are_complete",
                  a_successor_is_half_written_until_its_contents_are_complete},
    contract_case{"an_abandoned_successor_stays_half_written_until_replaced",
                  an_abandoned_successor_stays_half_written_until_replaced},
    contract_case{"a_successor_is_claimed_until_its_stream_is_closed",
                  a_successor_is_claimed_until_its_stream_is_closed},
    contract_case{"a_successor_keeps_the_times_asked_for", a_successor_keeps_the_times_asked_for},
    contract_case{"an_unchanged_successor_is_left_incomplete_where_contents_are_compared",
                  an_unchanged_successor_is_left_incomplete_where_contents_are_compared},
    contract_case{"the_directory_is_seen_as_it_is_and_no_link_is_followed",
                  the_directory_is_seen_as_it_is_and_no_link_is_followed},
    contract_case{"a_listing_tells_each_kind_and_follows_a_link_only_when_asked",
                  a_listing_tells_each_kind_and_follows_a_link_only_when_asked},
    contract_case{"the_directory_the_file_and_its_file_system_are_flushed",
                  the_directory_the_file_and_its_file_system_are_flushed},
    contract_case{"a_deferred_successor_is_completed_and_closed_later",
                  a_deferred_successor_is_completed_and_closed_later},
};

}  // namespace

// The span points into a constant table that lasts as long as the program, so callers may keep it
// and need not copy the cases.
std::span<const contract_case> file_system_contract() { return cases; }

}  // namespace kelvor::testing
