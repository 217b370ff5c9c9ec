// The history of the two sound buffers: random sequences of steps, undos
// and redos against a model that keeps every state whole; the memory
// bound; steps and undos refused for lack of memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "screen/capture.h"
#include "screen/editor.h"
#include "fake_allegro.h"
#include "session/history.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes contents(int which)
{
   char* data = which ? second_buffer : buffer;
   int size = which ? second_buffer_size : buffer_size;
   return data ? bytes(data, data + size) : bytes();
}

bytes pattern(size_t n, unsigned seed)
{
   bytes b(n);
   for (size_t i = 0; i < n; i++)
      b[i] = (unsigned char)(i * 13 + seed * 7 + (i >> 9));
   return b;
}

char* heap_copy(const bytes& b)
{
   char* p = (char*)malloc(b.size() ? b.size() : 1);
   if (!b.empty())
      memcpy(p, b.data(), b.size());
   return p;
}

CURSORS cursors_of(unsigned seed)
{
   CURSORS c;
   for (int v = 0; v < HISTORY_BUFFERS; v++)
      for (int k = 0; k < HISTORY_SLIDERS; k++)
         c.pos[v][k] = (int)((seed * 31 + v * 7 + k) % 700);
   return c;
}

bool same(const CURSORS& a, const CURSORS& b) { return memcmp(&a, &b, sizeof a) == 0; }

// What the listener was told, applied to copies of the buffers: the journal
// that follows the history sees the same bytes as the buffers hold.
bytes mirror[HISTORY_BUFFERS];

void follow(int which, int at, int removed, const char* data, int n)
{
   bytes& m = mirror[which];
   ASSERT_LE((size_t)at + (size_t)removed, m.size());
   m.erase(m.begin() + at, m.begin() + at + removed);
   m.insert(m.begin() + at, data, data + n);
}

class History : public ::testing::Test {
protected:
   void SetUp() override
   {
      fake::init_library();
      fake::reset();
      free_sound_buffers();
      history_clear();
      history_set_limit((size_t)1 << 30);
      mirror[0].clear();
      mirror[1].clear();
      history_listener = follow;
   }
   void TearDown() override
   {
      history_listener = nullptr;
      history_clear();
      history_set_limit(0);
      free_sound_buffers();
      fake::reset();
   }
};

// One state of both buffers, as the model keeps it.
struct state {
   bytes b[HISTORY_BUFFERS];
   unsigned long id[HISTORY_BUFFERS];
   CURSORS cursors;   // the cursors of the step that left this state
};

state now(const CURSORS& c)
{
   return {{contents(0), contents(1)}, {history_state(0), history_state(1)}, c};
}

void expect_state(const state& s, const char* what)
{
   SCOPED_TRACE(what);
   for (int w = 0; w < HISTORY_BUFFERS; w++) {
      ASSERT_EQ(contents(w), s.b[w]) << "buffer " << w;
      EXPECT_EQ(history_state(w), s.id[w]) << "buffer " << w;
      EXPECT_EQ(mirror[w], s.b[w]) << "the listener's copy of buffer " << w;
   }
   // A buffer with bytes has its block (an empty one may keep the block
   // that an Open handed over).
   EXPECT_TRUE(buffer_size == 0 || buffer != nullptr);
   EXPECT_TRUE(second_buffer_size == 0 || second_buffer != nullptr);
}

// The sequences: each row a seed, a number of operations and a memory bound
// (0: the default, never reached here). Every step is a splice (an insert,
// a delete, a replacement, a clear), a replacement of the whole buffer, an
// append made outside the history, or two linked steps; between them Undo
// and Redo, each checked against the model's states.
struct sequence {
   unsigned seed;
   int operations;
   size_t limit;
};

TEST_F(History, RandomSequencesAgainstAModel)
{
   const sequence table[] = {
      {1, 3000, 0},
      {2, 3000, 0},
      {3, 3000, 24 << 10},   // the bound is reached again and again
      {4, 2000, 4 << 10},
   };
   for (const sequence& q : table) {
      SCOPED_TRACE("seed " + std::to_string(q.seed));
      free_sound_buffers();
      history_clear();
      history_set_limit(q.limit ? q.limit : (size_t)1 << 30);
      mirror[0].clear();
      mirror[1].clear();
      std::mt19937 rng(q.seed);
      auto pick = [&](int n) { return n > 0 ? (int)(rng() % (unsigned)n) : 0; };
      std::vector<state> undo, redo;   // before each done step; after each undone one
      CURSORS none = cursors_of(0);
      state current = now(none);
      for (int op = 0; op < q.operations; op++) {
         int kind = pick(10);
         if (kind <= 1) {
            CURSORS c{};
            int changed = history_undo(&c);
            if (undo.empty() || (q.limit && !history_can_undo() && changed == 0)) {
               EXPECT_EQ(changed, 0);
               undo.clear();
               expect_state(current, "nothing to undo");
               continue;
            }
            ASSERT_GT(changed, 0);
            state before = undo.back();
            undo.pop_back();
            EXPECT_TRUE(same(c, current.cursors));
            state undone = current;
            redo.push_back(undone);
            current = before;
            expect_state(before, "undo");
         } else if (kind <= 3) {
            CURSORS c{};
            int changed = history_redo(&c);
            if (redo.empty() || (q.limit && changed == 0)) {
               EXPECT_EQ(changed, 0);
               redo.clear();
               expect_state(current, "nothing to redo");
               continue;
            }
            ASSERT_GT(changed, 0);
            state after = redo.back();
            redo.pop_back();
            EXPECT_TRUE(same(c, after.cursors));
            undo.push_back(current);
            current = after;
            expect_state(after, "redo");
         } else {
            CURSORS c = cursors_of((unsigned)op);
            state before = current;
            int which = pick(2);
            int size = which ? second_buffer_size : buffer_size;
            int form = pick(8);
            if (form <= 3) {   // splice: insert, delete or replace, anywhere
               int at = pick(size / 2 + 1) * 2;
               int removed = pick((size - at) / 2 + 1) * 2;
               if (form == 0)
                  removed = 0;
               bytes in = pattern((size_t)pick(form == 1 ? 1 : 600) * 2, (unsigned)op);
               ASSERT_EQ(history_splice(which, at, removed, (const char*)in.data(), (int)in.size(), &c, false),
                         0);
            } else if (form == 4) {   // clear
               ASSERT_EQ(history_splice(which, 0, size, nullptr, 0, &c, false), 0);
            } else if (form == 5) {   // a file opened in its place
               bytes in = pattern((size_t)pick(800) * 2, (unsigned)op);
               ASSERT_EQ(history_replace(which, heap_copy(in), (int)in.size(), &c, false), 0);
            } else if (form == 6) {   // a recording appended outside the history
               bytes in = pattern((size_t)(pick(3) + 1) * 256, (unsigned)op);
               char*& data = which ? second_buffer : buffer;
               int& sz = which ? second_buffer_size : buffer_size;
               data = (char*)realloc(data, (size_t)sz + in.size());
               memcpy(data + sz, in.data(), in.size());
               sz += (int)in.size();
               mirror[which].insert(mirror[which].end(), in.begin(), in.end());
               ASSERT_EQ(history_appended(which, size, &c, false), 0);
            } else {   // one command changing both buffers: two linked steps
               bytes in = pattern((size_t)pick(300) * 2 + 2, (unsigned)op);
               ASSERT_EQ(history_splice(0, buffer_size, 0, (const char*)in.data(), (int)in.size(), &c, false),
                         0);
               ASSERT_EQ(history_splice(1, 0, 0, (const char*)in.data(), (int)in.size(), &c, true), 0);
            }
            redo.clear();
            undo.push_back(before);
            current = now(c);
            expect_state(current, "step");
         }
         if (q.limit)
            ASSERT_LE(history_bytes(), q.limit);
         else
            ASSERT_EQ(history_can_undo(), !undo.empty());
         if (::testing::Test::HasFatalFailure())
            return;
      }
      // The default bound was never reached: everything can be undone back
      // to the empty buffers.
      if (!q.limit) {
         CURSORS c;
         while (history_undo(&c) > 0)
            ;
         expect_state(undo.empty() ? current : undo.front(), "all undone");
      }
   }
}

TEST_F(History, AnInsertKeepsNothingAndADeleteKeepsWhatItRemoved)
{
   CURSORS c = cursors_of(1);
   bytes hour = pattern(1 << 20, 1);
   ASSERT_EQ(history_splice(1, 0, 0, (const char*)hour.data(), (int)hour.size(), &c, false), 0);
   size_t one_step = history_bytes();
   EXPECT_LT(one_step, 1024u) << "an insert keeps only its record";
   ASSERT_EQ(history_splice(1, 4096, 10000, nullptr, 0, &c, false), 0);
   EXPECT_EQ(history_bytes() - one_step, 10000 + one_step);
   // Undo of the insert takes its bytes into the step: Redo can put them back.
   CURSORS back;
   ASSERT_EQ(history_undo(&back), 2);
   ASSERT_EQ(history_undo(&back), 2);
   EXPECT_EQ(second_buffer_size, 0);
   EXPECT_EQ(second_buffer, nullptr);
   EXPECT_GE(history_bytes(), hour.size());
   ASSERT_EQ(history_redo(&back), 2);
   EXPECT_EQ(contents(1), hour);
}

TEST_F(History, ANewStepAfterUndoDropsTheUndoneSteps)
{
   CURSORS c = cursors_of(2);
   bytes a = pattern(64, 1), b = pattern(64, 2), x = pattern(32, 3);
   history_splice(0, 0, 0, (const char*)a.data(), 64, &c, false);
   history_splice(0, 64, 0, (const char*)b.data(), 64, &c, false);
   CURSORS back;
   history_undo(&back);
   EXPECT_TRUE(history_can_redo());
   history_splice(0, 0, 0, (const char*)x.data(), 32, &c, false);
   EXPECT_FALSE(history_can_redo());
   EXPECT_EQ(history_redo(&back), 0);
   bytes want = x;
   want.insert(want.end(), a.begin(), a.end());
   EXPECT_EQ(contents(0), want);
   EXPECT_EQ(history_steps(), 2);
}

TEST_F(History, TheBoundDropsTheOldestStepsAndSaysSoOnce)
{
   CURSORS c = cursors_of(3);
   bytes big = pattern(40000, 4);
   history_set_limit(100000);
   // Each delete keeps 10000 bytes: at most nine or so fit.
   ASSERT_EQ(history_splice(0, 0, 0, (const char*)big.data(), (int)big.size(), &c, false), 0);
   for (int i = 0; i < 3; i++)
      ASSERT_EQ(history_splice(0, 0, 10000, nullptr, 0, &c, false), 0);
   EXPECT_EQ(history_steps(), 4);
   history_warn();
   EXPECT_TRUE(fake::alerts.empty());
   // The bound made smaller: the oldest go first; the newest stay undoable.
   history_set_limit(25000);
   EXPECT_LE(history_bytes(), 25000u);
   EXPECT_EQ(history_steps(), 2);
   CURSORS back;
   EXPECT_EQ(history_undo(&back), 1);
   EXPECT_EQ(history_undo(&back), 1);
   EXPECT_EQ(history_undo(&back), 0);
   EXPECT_EQ(contents(0), bytes(big.begin() + 10000, big.end()));
   history_warn();
   history_warn();
   const alert_call full{"Undo history full", "", "The oldest step could not be kept", "Ok", "(null)", 0, 0};
   EXPECT_EQ(fake::alerts, std::vector<alert_call>{full});
   // A step larger than the bound is made but cannot be kept.
   history_set_limit(5000);
   ASSERT_EQ(history_splice(0, 0, 10000, nullptr, 0, &c, false), 0);
   EXPECT_EQ(buffer_size, 20000);
   EXPECT_FALSE(history_can_undo());
   EXPECT_EQ(fake::alerts.size(), 1u);
}

// At the edge: steps that keep exactly the bound are all kept, silently,
// whether the bound is set over them or the last step reaches it; one byte
// less drops the oldest, and that is told.
TEST_F(History, AHistoryExactlyAtItsBoundKeepsEveryStep)
{
   CURSORS c = cursors_of(6);
   const bytes big = pattern(40000, 7);
   // An insert of 40000 bytes, then deletes of 10000 that keep them.
   auto make_steps = [&](int deletes) {
      ASSERT_EQ(history_splice(0, 0, 0, (const char*)big.data(), (int)big.size(), &c, false), 0);
      for (int i = 0; i < deletes; i++)
         ASSERT_EQ(history_splice(0, 0, 10000, nullptr, 0, &c, false), 0);
   };
   make_steps(3);
   const size_t four = history_bytes();
   history_set_limit(four);
   EXPECT_EQ(history_steps(), 4);
   EXPECT_EQ(history_bytes(), four);
   history_warn();
   EXPECT_TRUE(fake::alerts.empty());

   // The bound set first; the last of the steps brings them to it exactly.
   history_clear();
   free_sound_buffers();
   mirror[0].clear();
   history_set_limit(four);
   make_steps(3);
   EXPECT_EQ(history_steps(), 4);
   EXPECT_EQ(history_bytes(), four);
   CURSORS back;
   for (int i = 0; i < 3; i++)
      EXPECT_EQ(history_undo(&back), 1) << "undo " << i + 1;
   EXPECT_EQ(contents(0), big);
   history_warn();
   EXPECT_TRUE(fake::alerts.empty());

   for (int i = 0; i < 3; i++)
      ASSERT_EQ(history_redo(&back), 1);
   ASSERT_EQ(history_bytes(), four);
   history_set_limit(four - 1);
   EXPECT_EQ(history_steps(), 3);
   history_warn();
   EXPECT_EQ(fake::alerts.size(), 1u);
}

TEST_F(History, ReplacingTheWholeBufferMovesBlocksWithoutCopies)
{
   CURSORS c = cursors_of(4);
   char* first = heap_copy(pattern(5000, 5));
   char* second = heap_copy(pattern(3000, 6));
   ASSERT_EQ(history_replace(0, first, 5000, &c, false), 0);
   ASSERT_EQ(history_replace(0, second, 3000, &c, false), 0);
   EXPECT_EQ(buffer, second);
   CURSORS back;
   ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(buffer, first);
   ASSERT_EQ(history_redo(&back), 1);
   EXPECT_EQ(buffer, second);
   EXPECT_EQ(contents(0), pattern(3000, 6));
   // Clearing moves the block into the step too.
   ASSERT_EQ(history_splice(0, 0, 3000, nullptr, 0, &c, false), 0);
   EXPECT_EQ(buffer, nullptr);
   ASSERT_EQ(history_undo(&back), 1);
   EXPECT_EQ(buffer, second);
}

TEST_F(History, WithoutMemoryAStepOrAnUndoIsRefusedAndNothingChanges)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "needs a limit on the address space, which AddressSanitizer cannot run under";
#endif
   const size_t size = 64 << 20;
   bytes whole(size, 0x5A);
   bytes half(size / 2, 0x33);
   CURSORS c = cursors_of(5);
   ASSERT_EQ(history_splice(1, 0, 0, (const char*)whole.data(), 2, &c, false), 0);
   ASSERT_EQ(history_splice(1, 2, 0, (const char*)whole.data(), (int)size - 2, &c, false), 0);
   whole = bytes();
   char* held = second_buffer;
   int r = fake::with_little_memory(16 << 20, [&] {
      // A paste of the whole buffer into its middle: it cannot grow.
      if (history_splice(1, 4, 0, (const char*)half.data(), (int)half.size(), &c, false) != -1)
         return 1;
      if (second_buffer != held || second_buffer_size != (int)size || history_steps() != 2)
         return 2;
      // Undo of the insert must keep its 64 MB: refused.
      CURSORS back;
      if (history_undo(&back) != -1)
         return 3;
      if (second_buffer != held || second_buffer_size != (int)size || !history_can_undo())
         return 4;
      if (second_buffer[0] != 0x5A || second_buffer[size - 1] != 0x5A)
         return 5;
      return 0;
   });
   EXPECT_EQ(r, 0);
}

}  // namespace
