package dev.embeddedmongo;

import java.util.ArrayList;
import java.util.List;

import de.bwaldvogel.mongo.backend.Cursor;
import de.bwaldvogel.mongo.bson.Document;

/**
 * A cursor that first hands out documents held back from an over-sized batch, then continues with
 * the cursor the server had created for the rest of the result (if any).
 */
final class ChainedCursor implements Cursor {

    private final long id;
    private final List<Document> pending;
    private final Cursor rest; // may be null

    ChainedCursor(long id, List<Document> pending, Cursor rest) {
        this.id = id;
        this.pending = new ArrayList<>(pending);
        this.rest = rest;
    }

    @Override
    public long getId() {
        return id;
    }

    @Override
    public synchronized boolean isEmpty() {
        return pending.isEmpty() && (rest == null || rest.isEmpty());
    }

    /**
     * @param batchSize number of documents wanted; 0 or less means "no limit" (the caller, the
     *                  batch limiter, cuts the batch down to the byte budget afterwards)
     */
    @Override
    public synchronized List<Document> takeDocuments(int batchSize) {
        int want = batchSize > 0 ? batchSize : Integer.MAX_VALUE;
        List<Document> out = new ArrayList<>();
        int fromPending = Math.min(want, pending.size());
        List<Document> head = pending.subList(0, fromPending);
        out.addAll(head);
        head.clear();
        int left = want - fromPending;
        if (left > 0 && rest != null && !rest.isEmpty()) {
            out.addAll(rest.takeDocuments(left));
        }
        return out;
    }

    @Override
    public String toString() {
        return "ChainedCursor(id: " + id + ")";
    }
}
