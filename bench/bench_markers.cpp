// The markers' bookkeeping: a Delete of one second from the middle of an
// hour, and its Undo, as steps of the history on a buffer with 10,000
// markers spread over it, against the same steps on the same buffer
// without markers, the two taken in turn in the same run; and the Delete
// with the journal's record of the markers made as well.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "session/buffers.h"
#include "session/history.h"
#include "session/journal_file.h"
#include "session/markers.h"

namespace {

const int SECOND = 22050;   // bytes of one second
const int HOUR = 3600 * SECOND;
const int MARKS = 10000;

double median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

}  // namespace

int main(void)
{
   buffer = (char*)malloc((size_t)HOUR);
   buffer_size = HOUR;
   unsigned short* s = (unsigned short*)buffer;
   for (int i = 0; i < HOUR / 2; i++)
      s[i] = (unsigned short)(0x8000 + (int)(9000 * sin((double)i * 0.0713)));
   MARKERS marks = {NULL, 0, 0};
   for (int k = 0; k < MARKS; k++) {
      char name[32];
      snprintf(name, sizeof name, "Marker %d", k + 1);
      markers_add(&marks, (unsigned int)((long long)k * (HOUR / 2) / MARKS), name);
   }
   CURSORS c;
   memset(&c, 0, sizeof c);
   std::vector<double> del[2], und[2], rec;
   for (int r = 0; r < 21; r++) {
      for (int with = 0; with < 2; with++) {
         history_clear();
         markers_free(&buffer_marks[0]);
         if (with)
            markers_copy(&marks, 0, 0xFFFFFFFFu, &buffer_marks[0]);
         double t0 = now_seconds();
         history_splice(0, HOUR / 2, SECOND, NULL, 0, &c, false);
         double t1 = now_seconds();
         CURSORS back;
         history_undo(&back);
         double t2 = now_seconds();
         if (buffer_size != HOUR || buffer_marks[0].count != (with ? MARKS : 0)) {
            fprintf(stderr, "the Undo left %d bytes and %d markers\n", buffer_size, buffer_marks[0].count);
            return 1;
         }
         del[with].push_back(t1 - t0);
         und[with].push_back(t2 - t1);
         if (with) {
            // What the journal's listener makes of the change: the record
            // of every marker of the buffer.
            std::vector<char> record;
            double r0 = now_seconds();
            journal_add_markers(record, 0, buffer_marks[0]);
            rec.push_back(now_seconds() - r0);
         }
      }
   }
   printf("delete of one second from an hour: %.2f ms with 10,000 markers, %.2f ms without; "
          "its undo %.2f ms and %.2f ms\n",
          median(del[1]) * 1e3, median(del[0]) * 1e3, median(und[1]) * 1e3, median(und[0]) * 1e3);
   print_result("Delete of one second from the middle of an hour with 10,000 markers (history step)",
                median(del[1]) * 1e3, "ms", "the same Delete without markers", median(del[0]) * 1e3,
                "at most 1.1x");
   print_result("Undo of that Delete with 10,000 markers (history step)", median(und[1]) * 1e3, "ms",
                "the same Undo without markers", median(und[0]) * 1e3, "at most 1.1x");
   print_result("Delete with 10,000 markers and the journal's record of them", (median(del[1]) + median(rec)) * 1e3,
                "ms", "the same Delete without markers", median(del[0]) * 1e3, "(the goal is the history's step)");
   history_clear();
   markers_free(&buffer_marks[0]);
   markers_free(&marks);
   free(buffer);
   return 0;
}
